#!/usr/bin/env python3
"""The documented Python peer against the real player.

Starts a test stream whose title changes every second and the real player in
interactive mode (PID 7), runs docs/examples/studio_peer.py for a few seconds,
and checks what it printed: the PID, titles and the PCM of the channel on air,
and that the player counted and then let go of it. Twice: with a runtime
folder, and without one, where player and example must agree on the user's
cache folder.

    example_peer_test.py --bin-dir build/default/bin --example docs/examples/studio_peer.py
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_round(args, work, port, env, link):
    """The player in `env`, its link expected in `link`; the example in the
    same environment. The failed checks."""
    player = subprocess.Popen([os.path.join(work, "QVMirelta")], cwd=work, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        end = time.monotonic() + 20
        while time.monotonic() < end and not (
                os.path.isdir(link) and any(n.startswith("TQV_Mirelta.") for n in os.listdir(link))):
            time.sleep(0.1)
        time.sleep(2)  # connected and buffered
        peer = subprocess.run([sys.executable, args.example, "4"], env=env, capture_output=True,
                              text=True, timeout=30)
        out = peer.stdout
        print(out)
        checks = {
            "the peer ended cleanly": peer.returncode == 0,
            "the player identified itself": "PID 7" in out,
            "titles arrived": "title Song" in out,
            "the PCM of the channel on air arrived": "pcm 44100 Hz 2 ch 16 bit" in out,
            "the peer's socket is gone": os.path.isdir(link) and not any(
                n.startswith("PyStudio.") for n in os.listdir(link)),
        }
        failed = [what for what, ok in checks.items() if not ok]
        if failed:
            print("FAILED:", "; ".join(failed), peer.stderr)
        return failed
    finally:
        player.terminate()
        try:
            player.wait(timeout=10)
        except subprocess.TimeoutExpired:
            player.kill()
            player.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--example", required=True)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="qvm-peer-")
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    home = os.path.join(work, "home")
    os.mkdir(home, 0o700)
    streamer = None
    try:
        port = free_port()
        titles = []
        for n in range(12):
            titles += ["--title", f"Song {n}", "--tone", "440:1:0.5"]
        streamer = subprocess.Popen(
            [os.path.join(args.bin_dir, "qvm-test-streamer"), "--port", str(port),
             "--mount", "/p.mp3", "--name", "Peer", "--br", "128", *titles],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for name in os.listdir(args.bin_dir):
            if name == "QVMirelta" or (name.startswith("QVMirelta.") and name.endswith(".lng")):
                shutil.copy2(os.path.join(args.bin_dir, name), work)
        with open(os.path.join(work, "QVMirelta.ini"), "w") as ini:
            ini.write("[Setting]\nLanguage=English\nSourceMode=3\nPID=7\nDevice=Null output\n"
                      f"Buffer=1\n[Channels]\nURL1=http://127.0.0.1:{port}/p.mp3\nAlways1=1\n")
        base = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        # The runtime folder first; without it, the user's cache folder.
        without_runtime = {k: v for k, v in base.items()
                           if k not in ("XDG_RUNTIME_DIR", "XDG_CACHE_HOME")}
        rounds = [
            (dict(base, XDG_RUNTIME_DIR=runtime), os.path.join(runtime, "qvmirelta-link")),
            (dict(without_runtime, HOME=home), os.path.join(home, ".cache", "qvmirelta-link")),
        ]
        failed = []
        for env, link in rounds:
            failed += run_round(args, work, port, env, link)
        return 1 if failed else 0
    finally:
        if streamer is not None:
            streamer.terminate()
            try:
                streamer.wait(timeout=10)
            except subprocess.TimeoutExpired:
                streamer.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
