"""jsb.loadImage and jsb.saveImageData in the real executable: images from files, data
URLs and an HTTP server on loopback reach the script's callback with the pixels that
ImageMagick reads from the same files (from a host that refuses HEAD too, in one GET);
a 404, a refused connection and bodies that are no image reach it as failures; many
loads at once all finish; a restart with loads in flight drops their results and the
next scripts load normally; PNG and JPEG files the script writes read back in
ImageMagick with the same pixels."""
import base64
import json
import os
import re
import resource
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

CONVERT = "/usr/bin/convert"  # the real ImageMagick, not a stand-in earlier on PATH
HOLD_SECONDS = 1.0
TRICKLE_PAUSE = 0.2
GL_RGBA = 0x1908
GL_UNSIGNED_BYTE = 0x1401

# Frames a game waits for its callbacks before it gives up (20 s at 60 frames a second on
# a quiet machine, scaled).
GUARD_FRAMES = int(x11.scaled(1200))

# Prints every callback as "R <tag> <json>": the image's fields (small data as hex) or the
# error object, or nothing for a call without arguments. The games end once their
# callbacks have come, or after GUARD_FRAMES frames.
HELPERS_JS = r"""
var results = 0;
function hex(bytes) {
    var out = [];
    for (var i = 0; i < bytes.length; i++) out.push((bytes[i] < 16 ? '0' : '') + bytes[i].toString(16));
    return out.join('');
}
function describe(args) {
    if (args.length === 0) return 'none';
    var v = args[0], o = {};
    for (var k in v) if (k !== 'data') o[k] = v[k];
    if (v.data) {
        o.dataType = Object.prototype.toString.call(v.data);
        o.dataLength = v.data.length;
        if (v.data.length <= 4096) o.data = hex(v.data);
    }
    o.argc = args.length;
    return JSON.stringify(o);
}
function report(tag) {
    return function () {
        results++;
        console.log('R ' + tag + ' ' + describe(arguments));
    };
}
function load(tag, path) {
    var returned;
    try { returned = jsb.loadImage(path, report(tag)); } catch (e) { returned = 'threw ' + e; }
    console.log('L ' + tag + ' ' + String(returned));
}
"""


def rgba_of(path):
    """What ImageMagick reads from path, as 8-bit RGBA rows, with its size."""
    out = subprocess.run([CONVERT, path, "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
    size = subprocess.run([CONVERT, path, "-format", "%w %h", "info:"], capture_output=True, check=True,
                          text=True).stdout.split()
    return out, int(size[0]), int(size[1])


def failure_folder():
    folder = os.path.join(os.environ.get("ORVEL_BUILD_DIR", tempfile.gettempdir()), "image-failures")
    os.makedirs(folder, exist_ok=True)
    return folder


def compare_rgba(name, expected, actual, width, height, tolerance):
    """Largest channel difference; above tolerance both images go to the failure folder."""
    if len(expected) != len(actual):
        worst = 256
    else:
        worst = max((abs(a - b) for a, b in zip(expected, actual)), default=0)
    if worst > tolerance:
        for kind, pixels in (("expected", expected), ("actual", actual)):
            if len(pixels) == width * height * 4:
                subprocess.run([CONVERT, "-size", "%dx%d" % (width, height), "-depth", "8", "rgba:-",
                                os.path.join(failure_folder(), "%s.%s.png" % (name, kind))],
                               input=bytes(pixels), check=False)
    return worst


class Handler(BaseHTTPRequestHandler):
    """/files/NAME the file, /hold/NAME the file after HOLD_SECONDS, /empty an empty 200,
    /trickle/NAME a body that never ends, one byte at a time, fast enough for any client's
    low-speed limit, until the client goes, /nohead/CODE/NAME the file, but HEAD refused
    with the status CODE, as some image hosts and signed URLs do; anything else 404; HEAD
    answers the same headers at once. The server's `requests` keeps each request's
    method and path."""
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_HEAD(self):
        self.serve(head=True)

    def do_GET(self):
        self.serve(head=False)

    def serve(self, head):
        self.server.requests.append("%s %s" % (self.command, self.path))
        parts = self.path.split("?")[0].strip("/").split("/", 1)
        if parts[0] == "nohead" and len(parts) == 2:
            code, _, name = parts[1].partition("/")
            if head:
                self.send_response(int(code))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            parts = ["files", name]
        if parts[0] == "trickle":
            self.trickle(head)
            return
        body, code = b"not found", 404
        if parts[0] == "empty":
            body, code = b"", 200
        elif parts[0] in ("files", "hold") and len(parts) == 2:
            path = os.path.join(self.server.root, os.path.basename(parts[1]))
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    body, code = f.read(), 200
                if parts[0] == "hold" and not head:
                    time.sleep(HOLD_SECONDS)
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if head:
            return
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass


    def trickle(self, head):
        self.send_response(200)
        self.send_header("Content-Length", str(1 << 30))
        self.end_headers()
        if head:
            return
        try:
            while True:
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(TRICKLE_PAUSE)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64


def refused_port():
    """A loopback port with nothing listening (bound, then closed)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class SilentHost:
    """A loopback port that takes connections and never answers a byte."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(128)
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


def tiny_tga(width, height):
    """A run-length true-colour TGA header and one packet: 19 bytes that claim width x height."""
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, width, height, 32, 0x28) + b"\x80\x00\x00\x00\xff"


def rle_tga(width, height, data):
    """A run-length 24-bit TGA of width x height whose pixel data is data."""
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, width, height, 24, 0) + data


def tiny_png(width, height):
    """A PNG whose header claims width x height RGBA and whose data holds one row."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\x00" * 64)) +
            chunk(b"IEND", b""))


# Images that claim more than any texture may hold.
HUGE_IMAGES = [
    ("huge_rle.tga", tiny_tga(30000, 30000), "TGA", 30000, 30000),
    ("wide.tga", tiny_tga(16385, 4), "TGA", 16385, 4),
    ("huge.png", tiny_png(20000, 20000), "PNG", 20000, 20000),
    ("tall.png", tiny_png(2, 500000), "PNG", 2, 500000),
]

# Run-length images: a header alone that claims 16384 x 16384, and the first half of a
# 64 x 64 image in raw packets of 128 pixels.
SHORT_TGAS = [
    ("header_only.tga", rle_tga(16384, 16384, b"")),
    ("cut.tga", rle_tga(64, 64, b"".join(b"\x7f" + bytes([i]) * 384 for i in range(32)))[:18 + 16 * 385]),
]


class LoadImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.images = os.path.join(cls.tmp.name, "images")
        os.makedirs(cls.images)

        def make(name, *args, kind=""):
            subprocess.run([CONVERT, *args, kind + os.path.join(cls.images, name)], check=True)

        src = os.path.join(cls.images, "src.png")
        # A small picture with every channel varying, alpha included.
        make("src.png", "-size", "7x5", "xc:none", "-channel", "R", "-fx", "i/6", "-channel", "G", "-fx", "j/4",
             "-channel", "B", "-fx", "((i+j)%3)/2", "-channel", "A", "-fx", "((i*3+j*5)%11)/10", "+channel",
             "-depth", "8", kind="PNG32:")
        make("rgba.png", src, kind="PNG32:")
        make("rgb.png", src, "-alpha", "off", kind="PNG24:")
        make("grey.png", src, "-alpha", "off", "-type", "Grayscale", "-define", "png:color-type=0", "-define",
             "png:bit-depth=8")
        make("grey_alpha.png", src, "-type", "GrayscaleAlpha", "-define", "png:color-type=4", "-define",
             "png:bit-depth=8")
        make("photo.jpg", "-size", "16x12", "gradient:#ff8000-#2040c0", "-quality", "92")
        # Large enough that decoding takes a while: loads are still in flight at a restart.
        make("big.png", "-size", "1200x1200", "xc:", "+noise", "Random", kind="PNG24:")
        for name, data in [(h[0], h[1]) for h in HUGE_IMAGES] + SHORT_TGAS:
            with open(os.path.join(cls.images, name), "wb") as f:
                f.write(data)
        with open(os.path.join(cls.images, "text.png"), "w") as f:
            f.write("this is not an image\n" * 20)
        cls.expected = {name: rgba_of(os.path.join(cls.images, name))
                        for name in ("rgba.png", "rgb.png", "grey.png", "grey_alpha.png", "photo.jpg")}

        cls.server = Server(("127.0.0.1", 0), Handler)
        cls.server.root = cls.images
        cls.server.requests = []
        cls.port = cls.server.server_address[1]
        cls.thread = threading.Thread(target=cls.server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        cls.thread.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        cls.thread.join(timeout=5)
        cls.tmp.cleanup()

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.port, path)

    def run_game(self, main_js, timeout=60.0):
        folder = tempfile.mkdtemp(dir=self.tmp.name)
        files = {"jsb-adapter/jsb-builtin.js": "// no adapter\n",
                 "main.js": "var GUARD_FRAMES = %d;\n" % GUARD_FRAMES + HELPERS_JS + main_js}
        for name in os.listdir(self.images):
            with open(os.path.join(self.images, name), "rb") as f:
                files[name] = f.read()
        argv = x11.install_game(folder, files)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"))
        proc = x11.Process(argv, env=env, cwd=folder)
        self.addCleanup(proc.kill)
        try:
            rc = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.pump()
            self.fail("no exit within %ds:\n%s" % (x11.scaled(timeout), "\n".join(proc.lines[-40:])))
        self.assertEqual(rc, 0, "\n".join(proc.lines[-40:]))
        return proc.lines, folder

    @staticmethod
    def results(lines):
        """Callback results by tag, in order of arrival."""
        out = {}
        for text in x11.js_output(lines):
            m = re.match(r"R (\S+) (.*)$", text)
            if m:
                out.setdefault(m.group(1), []).append(None if m.group(2) == "none" else json.loads(m.group(2)))
        return out

    def check_pixels(self, tag, image, name, tolerance=0):
        self.assertIn("width", image or {}, "%s: %r" % (tag, image))
        pixels, width, height = self.expected[name]
        self.assertEqual((image["width"], image["height"]), (width, height), tag)
        self.assertEqual(image["dataType"], "[object Uint8Array]", tag)
        worst = compare_rgba("loadImage_" + tag, pixels, bytes.fromhex(image["data"]), width, height, tolerance)
        self.assertLessEqual(worst, tolerance, "%s: pixels differ from ImageMagick's by up to %d" % (tag, worst))

    def run_generations(self, script):
        """Runs a game of two generations: the first writes a marker image and calls the
        script's first(), which ends in a restart; the next finds the marker and calls its
        second(). Returns the game's lines."""
        folder = tempfile.mkdtemp(dir=self.tmp.name)
        lines, _ = self.run_game("var marker = %s;\n" % json.dumps(os.path.join(folder, "marker.png")) + script + """
// The engine keeps the gameTick it found first: the generations swap tick instead.
var tick = function () {};
function gameTick() { tick(); }
jsb.loadImage('file://' + marker, function (image) {
    if (image && image.width === 1) {
        console.log('generation 2');
        second();
    } else {
        console.log('generation 1');
        jsb.saveImageData(new Uint8Array([1, 2, 3, 255]), 1, 1, marker);
        first();
    }
});
""")
        js = x11.js_output(lines)
        self.assertIn("generation 1", js)
        self.assertIn("generation 2", js)
        return lines

    def test_sources_pixels_and_failures(self):
        with open(os.path.join(self.images, "rgba.png"), "rb") as f:
            data_url = "data:image/png;base64," + base64.b64encode(f.read()).decode()
        absolute = "ABSOLUTE_GREY_ALPHA"
        loads = [
            ("file", "rgba.png"),
            ("file_url", "file://rgb.png"),
            ("grey", "grey.png"),
            ("absolute", absolute),
            ("jpeg", "photo.jpg"),
            ("data_url", data_url),
            ("http", self.url("files/rgba.png")),
            ("http_no_head_403", self.url("nohead/403/rgba.png")),
            ("http_no_head_404", self.url("nohead/404/rgba.png")),
            ("http_no_head_405", self.url("nohead/405/rgba.png")),
            ("http_jpeg", self.url("files/photo.jpg")),
            ("http_404", self.url("files/nothing.png")),
            ("refused", "http://127.0.0.1:%d/rgba.png" % refused_port()),
            ("http_text", self.url("files/text.png")),
            ("http_empty", self.url("empty")),
            ("file_text", "text.png"),
            ("empty", ""),
            ("missing", "missing.png"),
            ("bad_base64", "data:image/png;base64,A"),
        ]
        answered = [tag for tag, _ in loads if tag not in ("missing", "bad_base64")]
        script = "var folder = %s;\n" % json.dumps(self.images)
        for tag, path in loads:
            if path == absolute:
                script += "load(%s, folder + '/grey_alpha.png');\n" % json.dumps(tag)
            else:
                script += "load(%s, %s);\n" % (json.dumps(tag), json.dumps(path))
        script += """
var frames = 0;
function gameTick() {
    frames++;
    if (results >= %d || frames > GUARD_FRAMES) close();
}
""" % len(answered)
        lines, _ = self.run_game(script)
        got = self.results(lines)
        self.assertEqual(sorted(got), sorted(answered), "\n".join(lines[-40:]))
        for tag in answered:
            self.assertEqual(len(got[tag]), 1, tag)

        # The empty path is answered before loadImage returns.
        js = x11.js_output(lines)
        self.assertLess(js.index("R empty none"), js.index("L empty undefined"))

        for tag, name in (("file", "rgba.png"), ("file_url", "rgb.png"), ("grey", "grey.png"),
                          ("absolute", "grey_alpha.png"), ("data_url", "rgba.png"), ("http", "rgba.png"),
                          ("http_no_head_403", "rgba.png"), ("http_no_head_404", "rgba.png"),
                          ("http_no_head_405", "rgba.png")):
            image = got[tag][0]
            self.check_pixels(tag, image, name)
            # Every 8-bit kind arrives as RGBA.
            self.assertEqual((image["glFormat"], image["glInternalFormat"], image["glType"], image["bpp"],
                              image["hasAlpha"], image["compressed"], image["numberOfMipmaps"]),
                             (GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 32, True, False, 0), tag)
            self.assertNotIn("mipmaps", image, tag)
            self.assertFalse(image["premultiplyAlpha"], tag)
        for tag in ("jpeg", "http_jpeg"):
            self.check_pixels(tag, got[tag][0], "photo.jpg", tolerance=2)

        # Failed downloads bring the error object; bodies that are no image come alone.
        for tag in ("http_404", "refused"):
            error = got[tag][0]
            self.assertEqual(error["argc"], 1, tag)
            self.assertEqual(set(error) - {"argc"}, {"errorMsg"}, tag)
            self.assertTrue(error["errorMsg"], tag)
        for tag in ("http_text", "http_empty", "file_text", "empty"):
            self.assertIsNone(got[tag][0], tag)
        # One request an image: the GET, whose answer decides.
        for code in ("403", "404", "405"):
            self.assertEqual([r for r in self.server.requests if "/nohead/%s/" % code in r],
                             ["GET /nohead/%s/rgba.png" % code])

        text = "\n".join(lines)
        prefix = "[ERROR] (scripting/js-bindings/manual/jsb_global, %d): "
        for url in (self.url("files/nothing.png"), self.url("files/text.png"), self.url("empty")):
            self.assertIn(prefix % 907 + "initWithImageFile: %s failed!" % url, text)
        self.assertIn(prefix % 90 + "Getting image from (%s) failed!" % self.url("files/nothing.png"), text)
        self.assertIn(prefix % 67 + "Getting image from (%s) failed!" % self.url("empty"), text)
        self.assertIn(prefix % 952 + "File (missing.png) doesn't exist!", text)
        self.assertIn(prefix % 939 + "Decode base64 image data failed!", text)
        self.assertEqual(text.count("Failed to invoke js_loadImage"), 2, text)
        self.assertNotIn("callback not found", text)

    def test_images_larger_than_a_texture_are_refused_before_decoding(self):
        # Each from a file and over http; the callback gets no image, a line names the
        # size, and the process never grows by what the headers claim.
        loads = []
        for name, _, _, _, _ in HUGE_IMAGES:
            loads.append(("file_" + name, name))
            loads.append(("http_" + name, self.url("files/" + name)))
        main_js = "".join("load(%s, %s);\n" % (json.dumps(tag), json.dumps(src)) for tag, src in loads)
        main_js += ("var frames = 0;\nfunction gameTick() { if (results >= %d || ++frames > GUARD_FRAMES) close(); }\n"
                    % len(loads))
        lines, _ = self.run_game(main_js)
        got = self.results(lines)
        for tag, _ in loads:
            self.assertEqual(got.get(tag), [None], tag)
        text = "\n".join(lines)
        for name, _, codec, width, height in HUGE_IMAGES:
            line = "E/image: a %s image of %d x %d is larger than the largest image decoded" % (codec, width, height)
            self.assertEqual(text.count(line), 2, name)
        peak_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        self.assertLess(peak_kb, 1000 * 1024, "a child process reached %d kB" % peak_kb)

    def test_run_length_images_whose_bytes_cannot_hold_their_pixels_are_refused(self):
        loads = [("file", "header_only.tga"), ("http", self.url("files/header_only.tga")), ("cut", "cut.tga")]
        main_js = "".join("load(%s, %s);\n" % (json.dumps(tag), json.dumps(src)) for tag, src in loads)
        main_js += "var frames = 0;\nfunction gameTick() { if (results >= 3 || ++frames > 1200) close(); }\n"
        lines, _ = self.run_game(main_js)
        got = self.results(lines)
        self.assertEqual(got.get("file"), [None])
        self.assertEqual(got.get("http"), [None])
        line = ("E/image: a run-length TGA image of 16384 x 16384 needs at least %d bytes of pixel data and has 0: "
                "refused" % (16384 * 16384 // 128 * 4))
        self.assertEqual("\n".join(lines).count(line), 2)
        # A cut file loads what it holds, the rest of its pixels zero.
        cut = got["cut"][0]
        self.assertEqual((cut["width"], cut["height"], cut["dataLength"]), (64, 64, 64 * 64 * 4))
        peak_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        self.assertLess(peak_kb, 1000 * 1024, "a child process reached %d kB" % peak_kb)

    def test_many_loads_at_once(self):
        with open(os.path.join(self.images, "grey.png"), "rb") as f:
            data_url = "data:image/png;base64," + base64.b64encode(f.read()).decode()
        sources = []  # tag, path, file
        for i in range(24):
            local = ["rgba.png", "rgb.png", "photo.jpg", "big.png"][i % 4]
            remote = ["rgba.png", "grey_alpha.png", "photo.jpg"][i % 3]
            sources.append(("f%d" % i, local, local))
            sources.append(("h%d" % i, self.url(("hold/" if i % 3 == 0 else "files/") + remote), remote))
            sources.append(("d%d" % i, data_url, "grey.png"))
        script = "var sources = %s;\n" % json.dumps([[tag, path] for tag, path, _ in sources])
        script += """
sources.forEach(function (s) { load(s[0], s[1]); });
var frames = 0;
function gameTick() {
    frames++;
    if (results >= sources.length || frames > 2 * GUARD_FRAMES) close();
}
"""
        lines, _ = self.run_game(script, timeout=90)
        got = self.results(lines)
        self.assertEqual(sorted(got), sorted(tag for tag, _, _ in sources), "\n".join(lines[-40:]))
        sizes = {"photo.jpg": (16, 12), "big.png": (1200, 1200)}
        for tag, _, name in sources:
            self.assertEqual(len(got[tag]), 1, tag)
            image = got[tag][0]
            self.assertIsNotNone(image, tag)
            width, height = sizes.get(name, (7, 5))
            self.assertEqual((image["width"], image["height"]), (width, height), tag)
            self.assertEqual(image["dataLength"], width * height * 4, tag)
        for tag, name in (("f0", "rgba.png"), ("f2", "photo.jpg"), ("h1", "grey_alpha.png"), ("h3", "rgba.png"),
                          ("d5", "grey.png")):
            self.check_pixels(tag, got[tag][0], name, tolerance=2 if name.endswith(".jpg") else 0)

    def test_restart_with_loads_in_flight(self):
        # Generation 1 starts loads and restarts in the same frame; generation 2 loads
        # again and closes.
        script = """
var held = %s;
function second() {
    load('g2_file', 'rgba.png');
    load('g2_http', %s);
    var frames = 0;
    tick = function () {
        frames++;
        if (results >= 2 || frames > GUARD_FRAMES) close();
    };
}
function first() {
    var started = false;
    tick = function () {
        if (started) return;
        started = true;
        for (var i = 0; i < 30; i++) load('g1_big' + i, 'big.png');
        for (var j = 0; j < held.length; j++) load('g1_http' + j, held[j]);
        __restartVM();
    };
}
""" % (json.dumps([self.url("hold/rgba.png?%d" % i) for i in range(6)]), json.dumps(self.url("hold/rgba.png?g2")))
        lines = self.run_generations(script)
        got = self.results(lines)
        # Nothing of generation 1 was called back, in its own engine or the next one.
        self.assertFalse([tag for tag in got if tag.startswith("g1_")], got.keys())
        self.assertEqual(sorted(got), ["g2_file", "g2_http"], "\n".join(lines[-40:]))
        for tag in ("g2_file", "g2_http"):
            self.check_pixels(tag, got[tag][0], "rgba.png")
        # The restart cancelled the downloads of generation 1: none of them ends, in
        # generation 2 or later.
        dropped = [l for l in lines if "finished after its script engine was cleaned up" in l and "/hold/" in l]
        self.assertEqual(dropped, [], "\n".join(lines[-60:]))
        self.assertFalse([l for l in lines if "Getting image from" in l], "\n".join(lines[-60:]))
        text = "\n".join(lines)
        self.assertNotIn("callback not found", text)
        # No stale function of generation 1 was tried either.
        self.assertNotIn("Function object is released", text)
        self.assertNotIn("Invoking function", text)

    def test_a_host_that_never_answers_holds_up_no_other_host(self):
        silent = SilentHost()
        self.addCleanup(silent.close)
        script = """
var dead = %s, healthy = %s, deadDone = 0, frames = 0, asked = false;
dead.forEach(function (url) { jsb.loadImage(url, function () { deadDone++; }); });
function gameTick() {
    frames++;
    if (!asked) {
        asked = true;
        jsb.loadImage(healthy, function (image) {
            console.log('H width=' + (image ? image.width : 'none') + ' dead done=' + deadDone);
            close();
        });
    }
    if (frames > GUARD_FRAMES) close();
}
""" % (json.dumps(["http://127.0.0.1:%d/dead%d.png" % (silent.port, i) for i in range(20)]),
            json.dumps(self.url("files/rgba.png")))
        lines, _ = self.run_game(script)
        # The healthy host's image came while every load from the silent one still waited.
        self.assertIn("H width=7 dead done=0", x11.js_output(lines), "\n".join(lines[-40:]))

    def test_a_restart_frees_the_slots_of_the_last_games_loads(self):
        # Generation 1 fills every slot of one host with bodies that never end; generation 2
        # loads from that host.
        script = """
var endless = %s, healthy = %s;
function second() {
    load('g2', healthy);
    var frames = 0;
    tick = function () {
        if (results >= 1 || ++frames > GUARD_FRAMES) close();
    };
}
function first() {
    endless.forEach(function (url, i) { load('g1_' + i, url); });
    var frames = 0;
    tick = function () { if (++frames === 30) __restartVM(); };
}
""" % (json.dumps([self.url("trickle/rgba.png?%d" % i) for i in range(8)]), json.dumps(self.url("files/rgba.png")))
        lines = self.run_generations(script)
        got = self.results(lines)
        self.assertEqual(sorted(got), ["g2"], "\n".join(lines[-40:]))
        self.check_pixels("g2", got["g2"][0], "rgba.png")

    def test_save_image_data_reads_back_in_imagemagick(self):
        width, height = 9, 6
        rgba = []
        for y in range(height):
            for x in range(width):
                rgba += [x * 28, y * 50, (x * y * 7) % 256, (x * 37 + y * 91) % 256]
        jpeg_w, jpeg_h = 24, 16
        smooth = []
        for y in range(jpeg_h):
            for x in range(jpeg_w):
                smooth += [40 + x * 8, 200 - y * 9, 90 + (x + y) * 3, 255]
        folder = tempfile.mkdtemp(dir=self.tmp.name)
        script = """
var out = %s;
function save(name, pixels, w, h) {
    console.log('S ' + name + ' ' + jsb.saveImageData(new Uint8Array(pixels), w, h, out + '/' + name));
}
save('out.png', %s, %d, %d);
save('out.jpg', %s, %d, %d);
save('short.png', [1, 2, 3], 2, 2);
save('out.bmp', %s, %d, %d);
function gameTick() { close(); }
""" % (json.dumps(folder), json.dumps(rgba), width, height, json.dumps(smooth), jpeg_w, jpeg_h, json.dumps(rgba), width,
            height)
        lines, _ = self.run_game(script)
        js = x11.js_output(lines)
        self.assertIn("S out.png true", js)
        self.assertIn("S out.jpg true", js)
        self.assertIn("S short.png false", js)
        self.assertIn("S out.bmp false", js)
        self.assertFalse(os.path.exists(os.path.join(folder, "short.png")))
        self.assertFalse(os.path.exists(os.path.join(folder, "out.bmp")))

        pixels, w, h = rgba_of(os.path.join(folder, "out.png"))
        self.assertEqual((w, h), (width, height))
        self.assertEqual(compare_rgba("saveImageData_png", bytes(rgba), pixels, w, h, 0), 0)
        pixels, w, h = rgba_of(os.path.join(folder, "out.jpg"))
        self.assertEqual((w, h), (jpeg_w, jpeg_h))
        worst = compare_rgba("saveImageData_jpg", bytes(smooth), pixels, w, h, 12)
        self.assertLessEqual(worst, 12)
        mean = sum(abs(a - b) for a, b in zip(smooth, pixels)) / len(smooth)
        self.assertLess(mean, 3.0)


if __name__ == "__main__":
    unittest.main()
