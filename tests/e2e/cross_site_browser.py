#!/usr/bin/env python3
"""Pages of other sites in a real browser cannot stop or switch the player.

Starts the demo's two streams and the real player on them (null output, the
HTTP server on a free port), and a page of another site on another port of
the same machine, as a page the operator happens to open would be. That page
aims everything a page can at the player's commands: images, a link followed
without a referrer, a form posted by script and a no-cors fetch. Headless
Chromium opens it first with the player open to all, then again after the
browser has been given the station's user name and password, as the operator
would have when the page is open in another tab. After each, the player must
still play the programme; the page's own Stop button must still work.

    cross_site_browser.py --bin-dir build/default/bin

Exit code 0: passed, 1: failed, 77: skipped (no Chromium, or it could not
start).
"""

import argparse
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no cache beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from status_page_browser import (  # noqa: E402
    SKIP, Chromium, free_port, get_page, stop_processes, wait_until)

ATTACK = """<!DOCTYPE html>
<html><head><meta name="referrer" content="no-referrer"><title>Another site</title></head>
<body>
<img src="http://127.0.0.1:{port}/Stop">
<img src="http://127.0.0.1:{port}/Play?1">
<form id="post" method="post" action="http://127.0.0.1:{port}/Play?1" target="sink"></form>
<iframe name="sink"></iframe>
<a id="link" href="http://127.0.0.1:{port}/Stop" rel="noreferrer">news</a>
<script>
fetch("http://127.0.0.1:{port}/Stop", {{method: "POST", mode: "no-cors"}}).catch(() => {{}});
fetch("http://127.0.0.1:{port}/Play?1", {{method: "POST", mode: "no-cors",
                                          credentials: "include"}}).catch(() => {{}});
document.getElementById("post").submit();
setTimeout(() => {{ document.title = "done"; }}, 1500);
</script>
</body></html>
"""


class Site(http.server.ThreadingHTTPServer):
    """Another site: one page, on its own port."""

    def __init__(self, page):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = page.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}/"


def start_player(bin_dir, work, stream_port, http_port, credentials):
    for name in os.listdir(bin_dir):
        if name == "QVMirelta" or (name.startswith("QVMirelta.") and name.endswith(".lng")):
            shutil.copy2(os.path.join(bin_dir, name), work)
    user, password = credentials.split(":") if credentials else ("", "")
    with open(os.path.join(work, "QVMirelta.ini"), "w") as ini:
        ini.write(
            "[Setting]\nLanguage=English\nSourceMode=1\nDevice=Null output\nBuffer=1\n"
            "SilenceTime=5\nRestoreTime=5\nFadeIn=0\nChFadeIn=0.3\nChFadeOut=0.3\n"
            f"HTTPPort={http_port}\nHTTPUser={user}\nHTTPPass={password}\n[Channels]\n"
            f"URL1=http://127.0.0.1:{stream_port}/programme.mp3\nAlways1=1\n"
            f"URL2=http://127.0.0.1:{stream_port}/backup.mp3\nAlways2=1\n")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    return subprocess.Popen([os.path.join(work, "QVMirelta")], cwd=work, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def on_air(port, credentials):
    """The channel on air while the player plays, else None."""
    page = get_page(port, credentials)
    if 'action="/Stop"' not in page:
        return None
    for n in range(1, 5):
        if f"<td>{n}</td></tr>" in page or f"<td>{n} (Manual" in page:
            return n
    return None


def attack(browser, site, port, credentials):
    """Opens the other site's page, lets it run, follows its link; the
    player must still be playing channel 1."""
    browser.open(site.url)
    wait_until("the other site's page to run", lambda: browser.evaluate("document.title") == "done",
               20)
    time.sleep(1)  # a command would have been carried out by the next tick
    if on_air(port, credentials) != 1:
        raise AssertionError("the page's images, form or fetches stopped or switched the player")
    browser.evaluate("document.getElementById('link').click()")
    wait_until("the link followed", lambda: "127.0.0.1" in browser.evaluate("location.host"), 10)
    wait_until("the linked page", lambda: browser.text() != "", 10)
    shown = browser.text()
    time.sleep(1)
    if on_air(port, credentials) != 1:
        raise AssertionError(f"following the link stopped the player (it showed {shown!r})")
    if "Stop" not in shown:
        raise AssertionError(f"the link did not show the command's button: {shown!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    args = parser.parse_args()
    if not (shutil.which("chromium") or shutil.which("chromium-browser")):
        print("skipped: chromium is not installed")
        return SKIP

    work = tempfile.mkdtemp(prefix="qvm-cross-site-")
    processes = []
    browser = None
    site = None
    try:
        stream_port, http_port = free_port(), free_port()
        processes.append(subprocess.Popen(
            [os.path.join(args.bin_dir, "qvm-test-streamer"), "--port", str(stream_port),
             "--mount", "/programme.mp3", "--tone", "440:600:0.4",
             "--mount", "/backup.mp3", "--tone", "660:600:0.3"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        site = Site(ATTACK.format(port=http_port))
        try:
            browser = Chromium(os.path.join(work, "profile"))
        except (OSError, RuntimeError) as e:
            print(f"skipped: chromium could not start: {e}")
            return SKIP

        for credentials in (None, "studio:geheim"):
            folder = os.path.join(work, "open" if credentials is None else "guarded")
            os.mkdir(folder)
            player = start_player(args.bin_dir, folder, stream_port, http_port, credentials)
            processes.append(player)
            wait_until("the programme on air", lambda: on_air(http_port, credentials) == 1, 30)
            if credentials:
                # The operator has logged in: the browser sends the user
                # name and password to the player from now on by itself.
                user, password = credentials.split(":")
                browser.open(f"http://{user}:{password}@127.0.0.1:{http_port}/")
                wait_until("the page after the log-in",
                           lambda: "Streams information" in browser.text(), 20)
                browser.open(f"http://127.0.0.1:{http_port}/")
                wait_until("the browser to hold the credentials",
                           lambda: "Streams information" in browser.text(), 20)
            attack(browser, site, http_port, credentials)

            # The page's own button still stops the player.
            browser.open(f"http://127.0.0.1:{http_port}/")
            wait_until("the status page", lambda: "Streams information" in browser.text(), 20)
            browser.evaluate("document.querySelector('form[action=\"/Stop\"] button').click()")
            wait_until("the stop page", lambda: "Stopped" in browser.text(), 10)
            wait_until("the player to stop",
                       lambda: 'action="/Play"' in get_page(http_port, credentials), 10)
            processes.pop()
            player.terminate()
            player.wait(timeout=15)
            print(f"passed {'with' if credentials else 'without'} credentials")
        return 0
    except AssertionError as e:
        print(f"FAILED: {e}")
        return 1
    finally:
        if browser:
            browser.close()
        if site:
            site.shutdown()
        stop_processes(processes)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
