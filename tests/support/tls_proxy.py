#!/usr/bin/env python3
"""An https front for a test stream server: TLS on a free loopback port,
each connection relayed to a plain HTTP server on 127.0.0.1.

    tls_proxy.py --cert CERT.pem --key KEY.pem --target-port PORT

Prints the port it listens on, then serves until it is killed. A client that
refuses the certificate ends its connection before any request: nothing
reaches the target then.
"""

import argparse
import socket
import ssl
import threading


def relay(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for s in (source, sink):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(context, conn, target):
    conn.settimeout(10)
    try:
        secure = context.wrap_socket(conn, server_side=True)
        # The client's first bytes: a client that refused the certificate
        # sends none and closes.
        first = secure.recv(65536)
    except (OSError, ssl.SSLError):
        conn.close()
        return
    if not first:
        secure.close()
        return
    secure.settimeout(None)
    upstream = socket.create_connection(("127.0.0.1", target))
    upstream.sendall(first)
    threading.Thread(target=relay, args=(upstream, secure), daemon=True).start()
    relay(secure, upstream)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--target-port", type=int, required=True)
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(context, conn, args.target_port), daemon=True).start()


if __name__ == "__main__":
    main()
