"""Network transfers seen from the game loop, in the real executable against a server on
loopback started here: large bodies streaming into memory (jsb.loadImage) and into a
file (jsb.Downloader) while the game ticks (bench/network_frame_gaps.py times its frames
with this fixture); and a game that quits while downloads and XMLHttpRequests are still
under way (a stalled server, an endless body) exits at once and cleanly."""
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

RUN_TIMEOUT = 90
EXIT_WITHIN_SECONDS = 30
# Long enough that a test would notice the game waiting for it: past the (scaled) time the
# game has to exit.
STALL_SECONDS = x11.scaled(2 * EXIT_WITHIN_SECONDS)
CHUNK = 256 * 1024
# A body in memory grows through 64, 128 and 256 MB at this rate within the measured
# phase, each step copying all of it; the file stream is slower (it goes to disk).
MEMORY_RATE = 64 * 1024 * 1024
FILE_RATE = 16 * 1024 * 1024
# What each stream must at least have carried during the measured phase.
MIN_STREAMED = 8 * 1024 * 1024


class Handler(BaseHTTPRequestHandler):
    """/stream?rate=N an endless body at about N bytes a second (no length given);
    /stall reads the request and answers nothing for STALL_SECONDS. HEAD answers the
    headers at once."""
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()

    def do_GET(self):
        url = urlsplit(self.path)
        if url.path == "/stall":
            time.sleep(STALL_SECONDS)
            return
        if url.path != "/stream":
            self.send_error(404)
            return
        rate = int(parse_qs(url.query)["rate"][0])
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        block = bytes(range(256)) * (CHUNK // 256)
        start, sent = time.monotonic(), 0
        try:
            while True:
                self.wfile.write(block)
                sent += len(block)
                self.server.count(url.path + "?" + url.query, len(block))
                ahead = sent / rate - (time.monotonic() - start)
                if ahead > 0:
                    time.sleep(ahead)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.lock = threading.Lock()
        self.sent = {}

    def count(self, key, n):
        with self.lock:
            self.sent[key] = self.sent.get(key, 0) + n


# Frames are timed in three phases: a warm-up (not counted), a control phase with no
# transfer, then the phase with both streams running. The game quits with them in flight.
FRAMES_JS = r"""
function say(t) { console.log('NL ' + t); }
var PHASE_MS = 3000, WARM_MS = 1000;
var phases = ['warm', 'control', 'download'], phase = 0, phaseStart = 0, last = 0;
var maxGap = {}, frames = {}, fileBytes = 0, memoryAnswer = 'none';
function startDownloads() {
    jsb.loadImage(%(memory)s, function (image) { memoryAnswer = image ? 'image' : 'failure'; });
    var d = new jsb.Downloader();
    d.setOnTaskProgress(function (task, got, total) { fileBytes = total; });
    d.setOnTaskError(function (task, code, internal, text) { say('file error ' + text); });
    d.createDownloadFileTask(%(file)s, %(path)s, 'file');
}
function gameTick() {
    var now = performance.now(), name = phases[phase];
    if (last) {
        var gap = now - last;
        maxGap[name] = Math.max(maxGap[name] || 0, gap);
        frames[name] = (frames[name] || 0) + 1;
    }
    last = now;
    if (!phaseStart) phaseStart = now;
    if (now - phaseStart < (phase === 0 ? WARM_MS : PHASE_MS)) return;
    if (++phase === 2) startDownloads();
    if (phase < 3) { phaseStart = last = performance.now(); return; }
    say('control max=' + maxGap.control.toFixed(1) + ' frames=' + frames.control);
    say('download max=' + maxGap.download.toFixed(1) + ' frames=' + frames.download);
    say('file bytes=' + fileBytes + ' memory answer=' + memoryAnswer);
    close();
}
"""

# Three XMLHttpRequests that will not end by themselves and a download of an endless
# body; the game quits a few frames later.
EXIT_JS = r"""
function say(t) { console.log('NL ' + t); }
var urls = %(urls)s, ticks = 0;
urls.forEach(function (url, i) {
    var x = new XMLHttpRequest();
    x.open('GET', url);
    x.onloadend = function () { say('loadend ' + i + ' status ' + x.status); };
    x.send();
});
var d = new jsb.Downloader();
d.createDownloadFileTask(%(file)s, %(path)s, 'file');
function gameTick() { if (++ticks === 30) { say('quitting'); close(); } }
"""


class NetworkLoadTest(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.root = tmp.name

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server.server_address[1], path)

    def run_game(self, main_js, timeout):
        files = {"jsb-adapter/jsb-builtin.js": "// no adapter\n", "main.js": main_js}
        argv = x11.install_game(self.root, files)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.root, "data"))
        proc = x11.Process(argv, env=env, cwd=self.root)
        self.addCleanup(proc.kill)
        try:
            rc = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.pump()
            self.fail("no exit within %ds:\n%s" % (x11.scaled(timeout), "\n".join(proc.lines[-40:])))
        return rc, proc.lines

    @staticmethod
    def said(lines):
        return [t[3:] for t in x11.js_output(lines) if t.startswith("NL ")]

    def measure(self):
        """One run: (control max gap, download max gap) in ms, after checking both
        streams really ran during the measured phase and neither ended."""
        memory = "/stream?rate=%d" % MEMORY_RATE
        self.server.sent.clear()
        main_js = FRAMES_JS % {"memory": json.dumps(self.url(memory)),
                               "file": json.dumps(self.url("/stream?rate=%d" % FILE_RATE)),
                               "path": json.dumps(os.path.join(self.root, "out", "stream.bin"))}
        rc, lines = self.run_game(main_js, RUN_TIMEOUT)
        self.assertEqual(rc, 0, "\n".join(lines[-40:]))
        said = self.said(lines)
        self.assertEqual(len(said), 3, "\n".join(lines[-40:]))
        control, control_frames = [float(v.split("=")[1]) for v in said[0].split()[1:]]
        download, download_frames = [float(v.split("=")[1]) for v in said[1].split()[1:]]
        sys.stderr.write("frame gaps: control max %.1f ms over %d frames, download max %.1f ms over %d frames, "
                         "server sent %r\n" % (control, control_frames, download, download_frames, self.server.sent))
        self.assertRegex(said[2], r"^file bytes=\d+ memory answer=none$")
        self.assertGreater(int(said[2].split()[1].split("=")[1]), MIN_STREAMED)
        self.assertGreater(self.server.sent.get(memory, 0), MIN_STREAMED)
        return control, download

    def test_streaming_bodies_reach_the_game_beside_its_frames(self):
        # Both streams run while the game keeps ticking, and neither ends. How much the
        # transfers stretch the frames is a speed figure, measured against the control
        # phase by bench/network_frame_gaps.py: a loaded machine stalls frames by itself.
        self.measure()

    def test_quitting_with_transfers_in_flight_exits_cleanly(self):
        main_js = EXIT_JS % {"urls": json.dumps([self.url("/stall"), self.url("/stall"),
                                                 self.url("/stream?rate=%d" % FILE_RATE)]),
                             "file": json.dumps(self.url("/stream?rate=%d" % FILE_RATE)),
                             "path": json.dumps(os.path.join(self.root, "out", "stream.bin"))}
        files = {"jsb-adapter/jsb-builtin.js": "// no adapter\n", "main.js": main_js}
        argv = x11.install_game(self.root, files)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.root, "data"))
        proc = x11.Process(argv, env=env, cwd=self.root)
        self.addCleanup(proc.kill)
        proc.wait_for_line(lambda line: line.endswith("JS: NL quitting"), timeout=RUN_TIMEOUT)
        # From the quit on, well within the time the stalled answers would take.
        try:
            rc = proc.wait(timeout=EXIT_WITHIN_SECONDS)
        except subprocess.TimeoutExpired:
            proc.pump()
            self.fail("no exit within %ds of quitting:\n%s" % (x11.scaled(EXIT_WITHIN_SECONDS),
                                                                "\n".join(proc.lines[-40:])))
        lines = proc.lines
        self.assertEqual(rc, 0, "\n".join(lines[-40:]))
        # No callback reaches a game that is going away; no thread is left behind.
        self.assertEqual(self.said(lines), ["quitting"], "\n".join(lines[-40:]))
        self.assertFalse([line for line in lines if "still running at exit" in line or "ERROR: " in line],
                         "\n".join(lines[-40:]))

if __name__ == "__main__":
    unittest.main()
