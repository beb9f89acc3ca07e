#!/usr/bin/python3
"""Runs a game folder's executable on the current X display for a few seconds, clicks
into its window like a player, and saves a screenshot of the window as a PNG; with
--wav, what the game played is written to a WAV file (OpenAL Soft's wave output instead
of a sound device). The run command uses it where there is no desktop (under Xvfb);
the demo's end-to-end test too.

    demo_screenshot.py GAME_FOLDER OUT.png [--seconds S] [--clicks X,Y ...] [--wav OUT.wav]
                       [--wait-for TEXT]

--wait-for holds the clicks (and the seconds' count) until the game prints a line holding
TEXT, so a slow start on a loaded machine does not swallow them.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from Xlib import X, display, protocol

WINDOW_TITLE = "Orvel Game"
WAV_RATE = 48000


def wave_output_env(wav, folder, env=None):
    """The environment that sends OpenAL Soft's mix to the WAV file wav (mono, 16 bits),
    with its configuration file written into folder."""
    conf = os.path.join(folder, "alsoft.conf")
    with open(conf, "w") as f:
        f.write("[general]\ndrivers = wave\nfrequency = %d\nchannels = mono\nsample-type = int16\n"
                "[wave]\nfile = %s\n" % (WAV_RATE, os.path.abspath(wav)))
    return dict(env if env is not None else os.environ, ALSOFT_CONF=conf, ALSOFT_DRIVERS="wave")


def find_window(proc, timeout=15.0):
    """Id of the window titled WINDOW_TITLE that belongs to the running process proc."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        out = subprocess.run(["xdotool", "search", "--all", "--pid", str(proc.pid), "--name",
                              "^%s$" % re.escape(WINDOW_TITLE)], capture_output=True, text=True)
        ids = [int(w) for w in out.stdout.split()]
        if ids:
            return ids[0]
        time.sleep(0.05)
    return None


def grab_window(wid):
    """(width, height, RGB bytes with rows top first) of the window's contents."""
    d = display.Display()
    try:
        window = d.create_resource_object("window", wid)
        geometry = window.get_geometry()
        w, h = geometry.width, geometry.height
        image = window.get_image(0, 0, w, h, X.ZPixmap, 0xFFFFFFFF)
        raw = image.data
        if isinstance(raw, str):
            raw = raw.encode("latin-1")
        if len(raw) < w * h * 4:
            raise RuntimeError("unexpected image format: %d bytes for %dx%d" % (len(raw), w, h))
        rgb = bytearray(w * h * 3)
        rgb[0::3] = raw[2::4][:w * h]
        rgb[1::3] = raw[1::4][:w * h]
        rgb[2::3] = raw[0::4][:w * h]
        return w, h, bytes(rgb)
    finally:
        d.close()


def write_png(path, width, height, rgb):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    stride = width * 3
    raw = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def request_close(wid):
    """WM_DELETE_WINDOW, as a window manager sends it when the user closes the window."""
    d = display.Display()
    try:
        window = d.create_resource_object("window", wid)
        event = protocol.event.ClientMessage(window=window, client_type=d.intern_atom("WM_PROTOCOLS"),
                                             data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        d.sync()
    finally:
        d.close()


def click(wid, x, y):
    subprocess.run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y), "click", "1"], check=True)


def run(game, out, seconds, clicks, echo=True, env=None, wait_for=None, wait_timeout=60.0):
    """Runs the game, clicks, saves the screenshot; returns (exit code, output lines)."""
    program = os.path.join(game, "orvel")
    proc = subprocess.Popen([program], cwd=game, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            bufsize=1, env=env)
    lines = []

    def pump():
        for line in proc.stdout:
            lines.append(line.rstrip("\n"))
            if echo:
                sys.stdout.write(line)
                sys.stdout.flush()

    reader = threading.Thread(target=pump, daemon=True)
    reader.start()
    try:
        started = time.monotonic()
        wid = find_window(proc)
        if wid is None:
            raise RuntimeError("the game's window did not appear" if proc.poll() is None
                               else "the game ended with exit code %d before its window appeared" % proc.returncode)
        if wait_for:
            deadline = time.monotonic() + wait_timeout
            while not any(wait_for in line for line in list(lines)):
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the game did not print '%s'" % wait_for)
                time.sleep(0.05)
            started = time.monotonic()
        time.sleep(min(1.5, seconds / 2))
        for x, y in clicks:
            click(wid, x, y)
            time.sleep(0.15)
        time.sleep(max(0.0, seconds - (time.monotonic() - started)))
        write_png(out, *grab_window(wid))
        request_close(wid)
        code = proc.wait(timeout=10)
    finally:
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        reader.join(timeout=5)
    return code, lines


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("game")
    parser.add_argument("out")
    parser.add_argument("--seconds", type=float, default=4.0)
    parser.add_argument("--clicks", nargs="*", default=[], help="X,Y window positions clicked in order")
    parser.add_argument("--wav", help="write what the game played to this WAV file")
    parser.add_argument("--wait-for", help="click only once the game has printed a line holding this text")
    args = parser.parse_args(argv)
    clicks = [tuple(int(v) for v in c.split(",")) for c in args.clicks]
    with tempfile.TemporaryDirectory() as scratch:
        env = wave_output_env(args.wav, scratch) if args.wav else None
        try:
            code, _ = run(args.game, args.out, args.seconds, clicks, env=env, wait_for=args.wait_for)
        except (OSError, RuntimeError, subprocess.SubprocessError) as e:
            print("run: no screenshot: %s" % e, file=sys.stderr)
            return 1
    print("run: screenshot of the demo saved to %s" % os.path.abspath(args.out))
    if args.wav:
        if os.path.exists(args.wav):
            print("run: sound of the demo saved to %s" % os.path.abspath(args.wav))
        else:
            print("run: no sound file: the game opened no audio output", file=sys.stderr)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
