"""Libraries only some games need are mapped when a game first uses them, not at
start-up: a running game that has made no request, decoded no TIFF or WebP, looked up
no system font and started no audio maps neither libcurl, libtiff, libwebp, fontconfig
nor OpenAL (seen in the process's /proc maps); once it does each, the library is mapped
and the feature works (the HTTP answer, the decoded image sizes, text measured in a
system font, the audio engine started on OpenAL's silent output)."""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
import orvel_x11 as x11  # noqa: E402
import peers  # noqa: E402

CONVERT = "/usr/bin/convert"
RUN_TIMEOUT = 60
LIBRARIES = {"libcurl": "libcurl.so", "libtiff": "libtiff.so", "libwebp": "libwebp.so",
             "fontconfig": "libfontconfig.so", "OpenAL": "libopenal.so"}

# Waits for the harness's go file, then uses each library once.
MAIN_JS = r"""
var GO = %(go)s, ECHO = %(echo)s, TIFF = %(tiff)s, WEBP = %(webp)s;
var fu = jsb.FileUtils.getInstance();
var started = false, pending = 4;
function say(text) { console.log('LAZY ' + text); }
function done() { if (--pending === 0) say('used'); }
say('running');
function gameTick() {
    if (started || !fu.isFileExist(GO)) return;
    started = true;
    var x = new XMLHttpRequest();
    x.open('GET', ECHO);
    x.onload = function () { say('http ' + x.status); };
    x.onloadend = done;
    x.send();
    [['tiff', TIFF], ['webp', WEBP]].forEach(function (item) {
        jsb.loadImage(item[1], function (image) {
            say(item[0] + ' ' + (image ? image.width + 'x' + image.height : 'failed'));
            done();
        });
    });
    var ctx = new jsb.CanvasRenderingContext2D(64, 32);
    ctx.font = '20px DejaVu Sans';
    say('text width ' + (ctx.measureText('Wg').width > 0));
    say('audio ' + jsb.AudioEngine.lazyInit());
    done();
}
"""


def mapped(pid):
    with open("/proc/%d/maps" % pid) as f:
        text = f.read()
    return {name for name, file in LIBRARIES.items() if file in text}


class LibrariesOnFirstUseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bench = peers.Bench(nginx=False)

    @classmethod
    def tearDownClass(cls):
        cls.bench.stop()

    def test_mapped_only_once_used(self):
        with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as data:
            go = os.path.join(data, "go")
            images = {}
            for kind, size in (("tiff", "5x3"), ("webp", "7x2")):
                images[kind] = os.path.join(data, "small." + ("tif" if kind == "tiff" else kind))
                subprocess.run([CONVERT, "-size", size, "xc:#336699", images[kind]], check=True)
            main_js = MAIN_JS % {"go": json.dumps(go), "echo": json.dumps(self.bench.url("python", "/echo")),
                                 "tiff": json.dumps(images["tiff"]), "webp": json.dumps(images["webp"])}
            argv = x11.install_game(folder, {"main.js": main_js})
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(data, "xdg"), ALSOFT_DRIVERS="null")
            proc = x11.Process(argv, env=env, cwd=folder)
            try:
                proc.wait_for_line(lambda line: line.endswith("LAZY running"), timeout=RUN_TIMEOUT)
                # A few frames into the game: everything of start-up has run.
                time.sleep(0.5)
                self.assertEqual(mapped(proc.proc.pid), set())
                open(go, "w").close()
                proc.wait_for_line(lambda line: line.endswith("LAZY used"), timeout=RUN_TIMEOUT)
                proc.wait_for_line(lambda line: line.endswith("LAZY http 200"), timeout=RUN_TIMEOUT)
                self.assertEqual(mapped(proc.proc.pid), set(LIBRARIES))
            finally:
                proc.kill()
        said = sorted(t[len("LAZY "):] for t in x11.js_output(proc.lines) if t.startswith("LAZY "))
        self.assertEqual(said, sorted(["running", "http 200", "tiff 5x3", "webp 7x2", "text width true", "audio true",
                                             "used"]))


if __name__ == "__main__":
    unittest.main()
