#!/usr/bin/env python3
"""A receiver for QV Mirelta's alert webhook: checks each alert's signature and
prints its summary, one line per alert (a start for a bridge into a chat, a
pager or a ticket system).

    docs/examples/alert_receiver.py [--port 9099] [--secret-file FILE]

Set the player's AlertURL to http://<this machine>:9099/ and its AlertSecret to
the secret in FILE. Without --secret-file, signatures are not checked. An alert
whose signature does not match is refused with 403 and not printed; the player
drops it (it is not retried).
"""

import argparse
import hashlib
import hmac
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 64 * 1024


def genuine(body: bytes, header: str, secret: bytes) -> bool:
    mac = hmac.new(secret, body, hashlib.sha256).hexdigest()
    return hmac.compare_digest("sha256=" + mac, header or "")


def make_handler(secret):
    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            if length <= 0 or length > MAX_BODY:
                self.send_error(413 if length > MAX_BODY else 411)
                return
            body = self.rfile.read(length)
            if secret is not None and not genuine(
                body, self.headers.get("X-QVM-Signature"), secret
            ):
                self.send_error(403, "signature does not match")
                return
            try:
                alert = json.loads(body)
            except ValueError:
                self.send_error(400, "not JSON")
                return
            print(
                f"{alert.get('time')} {alert.get('player')} "
                f"[{alert.get('event')}] {alert.get('summary')}",
                flush=True,
            )
            self.send_response(204)
            self.end_headers()

        def log_message(self, *args):
            pass  # one line per alert is enough

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=9099)
    parser.add_argument("--bind", default="0.0.0.0")
    parser.add_argument("--secret-file")
    args = parser.parse_args()
    secret = None
    if args.secret_file:
        with open(args.secret_file, "rb") as f:
            secret = f.read().strip()
    server = ThreadingHTTPServer((args.bind, args.port), make_handler(secret))
    print(f"listening on {args.bind}:{server.server_address[1]}", file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
