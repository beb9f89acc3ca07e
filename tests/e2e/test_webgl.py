"""WebGL 1 scenarios written as game scripts (tests/e2e/webgl/scenarios.js) run in the
real executable under Xvfb, on its __gl, and in headless Chromium on a canvas context
served from loopback. The pixels read back and the query results must agree, except
where the runtime differs from WebGL on purpose: those cases are listed below with
their reason, and the runtime's own answer is checked for them instead."""
import concurrent.futures
import functools
import html
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402
import programs  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
WEBGL_DIR = os.path.join(HERE, "webgl")
SCENARIO_FILES = ("gl_constants.js", "scenarios.js")
PIXEL_TOLERANCE = 2  # two rasterisers may round a blend or a filter differently
CHROMIUM_TIMEOUT = 180

# (scenario, value) -> (why the runtime differs from WebGL, what the runtime gives).
# None for the runtime's answer means: compare the kind of value only (a limit of
# the driver, which differs between any two GL implementations).
LIMIT = None
DIFFERENCES = {
    ("error_sequence", "disable GL_TEXTURE_2D"):
        ("disable passes its capability to GL unchecked, and desktop GL's compatibility "
         "profile knows GL_TEXTURE_2D", [0, 0]),
    ("error_sequence", "two failed checks"):
        ("the pending error is one code: a later failed check replaces an unread one", [1282, 0, 0]),
    ("error_sequence", "a GL error, then a failed check"):
        ("the pending error is returned before the error GL raised", [1282, 1280, 0]),
    ("error_sequence", "drawArrays past the buffer"):
        ("a single draw checks its vertex range against the bound buffer; Chromium relies on robust "
         "buffer access instead, which WebGL allows", [1282, 0]),
    ("framebuffers_and_renderbuffers", "texture asked if a renderbuffer"):
        ("the is-functions take any WebGL object and answer false for another kind; the browser's "
         "bindings throw a TypeError", False),
    ("parameter_queries", "texture asked if a buffer"):
        ("the is-functions take any WebGL object and answer false for another kind; the browser's "
         "bindings throw a TypeError", False),
    ("read_pixels", "pack alignment"): ("PACK_ALIGNMENT is not in the getParameter table: null", None.__class__),
    ("parameter_queries", "UNPACK_COLORSPACE_CONVERSION_WEBGL"):
        ("the colour-space option is ignored and reported as false", False),
    ("parameter_queries", "STENCIL_WRITEMASK"):
        ("stencil masks come from desktop GL's integer query, which keeps only the stencil "
         "buffer's 8 bits of the all-ones default", 255),
    ("parameter_queries", "MAX_VARYING_VECTORS"): ("answered with the fixed 8", 8),
    ("parameter_queries", "RED_BITS"): ("not in the getParameter table: null", None.__class__),
    ("parameter_queries", "DEPTH_BITS"): ("not in the getParameter table: null", None.__class__),
    ("parameter_queries", "COMPRESSED_TEXTURE_FORMATS"):
        ("answered with an empty Float32Array", {"typed": "Float32Array", "values": []}),
    ("parameter_queries", "shader source"):
        ("shaderSource hands GL desktop GLSL 1.20 (GL_ES renamed, the ES limits defined, the "
         "shader's line numbers kept, no precision words); the source GL holds is that text",
         "#version 120\n#define ORVEL_GL_ES 1\n"
         "#define gl_MaxVertexUniformVectors (gl_MaxVertexUniformComponents / 4)\n"
         "#define gl_MaxFragmentUniformVectors (gl_MaxFragmentUniformComponents / 4)\n"
         "#define gl_MaxVaryingVectors (gl_MaxVaryingFloats / 4)\n#line 0\n"
         "\nvarying vec4 v_color;\nvoid main() { gl_FragColor = v_color; }"),
    ("parameter_queries", "precision"): ("getShaderPrecisionFormat answers zeros without asking GL", [0, 0, 0]),
    ("parameter_queries", "uniform location kind"): ("uniform locations are GL's integers", "number"),
    ("parameter_queries", "deleted program"):
        ("a deleted object's name leaves the name maps, so the program GL still uses is unknown "
         "to getParameter", False),
    ("names_and_sources", "bindAttribLocation NUL"):
        ("a NUL is outside GLSL's characters: INVALID_VALUE and nothing bound, as WebGL 1 says (and Chromium's "
         "getAttribLocation does); Chromium's bindAttribLocation cuts the name there and binds a_pos", 1281),
    ("names_and_sources", "shaderSource NUL"):
        ("shader text outside GLSL's characters (comments aside) is INVALID_VALUE at shaderSource and the shader "
         "keeps its source, as WebGL 1 says; Chromium takes it and leaves it to the compile, cutting at a NUL", 1281),
    ("names_and_sources", "compiled NUL"):
        ("the refused source leaves the shader empty; Chromium compiles the text before the NUL", False),
    ("names_and_sources", "shaderSource e acute in code"):
        ("shader text outside GLSL's characters is INVALID_VALUE at shaderSource, as WebGL 1 says; Chromium's "
         "compile fails instead", 1281),
    ("names_and_sources", "shaderSource dollar in code"):
        ("shader text outside GLSL's characters is INVALID_VALUE at shaderSource, as WebGL 1 says; Chromium's "
         "compile fails instead", 1281),
    ("parameter_queries", "MAX_TEXTURE_SIZE"): ("a limit of the driver", LIMIT),
    ("parameter_queries", "MAX_COMBINED_TEXTURE_IMAGE_UNITS"): ("a limit of the driver", LIMIT),
    ("parameter_queries", "MAX_VERTEX_UNIFORM_VECTORS"): ("a limit of the driver", LIMIT),
    ("parameter_queries", "MAX_FRAGMENT_UNIFORM_VECTORS"): ("a limit of the driver", LIMIT),
    ("parameter_queries", "MAX_VIEWPORT_DIMS"): ("a limit of the driver", LIMIT),
    ("parameter_queries", "MAX_VERTEX_ATTRIBS"): ("a limit of the driver", LIMIT),
}

CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--use-gl=angle", "--use-angle=swiftshader",
    "--enable-unsafe-swiftshader", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync",
]


def scenario_names():
    with open(os.path.join(WEBGL_DIR, "scenarios.js"), encoding="utf-8") as f:
        text = f.read()
    body = text[text.index("var SCENARIOS = {"):text.index("// Runs one scenario")]
    return re.findall(r"^  (\w+): function\(gl, out\)", body, re.M)


def scenario_source():
    parts = []
    for name in SCENARIO_FILES:
        with open(os.path.join(WEBGL_DIR, name), encoding="utf-8") as f:
            parts.append(f.read())
    return "\n".join(parts)


def run_in_runtime(name, binary):
    """One scenario in its own game folder; returns its record (or raises)."""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(WEBGL_DIR, "runner.js"), encoding="utf-8") as f:
            runner = f.read()
        main = scenario_source() + "\nvar SCENARIO = %s;\n" % json.dumps(name) + runner
        argv = x11.install_game(folder, {"main.js": main}, program=binary)
        proc = x11.Process(argv, cwd=folder)
        try:
            line = proc.lines[proc.wait_for_line(lambda l: "JS: WEBGL-RESULT " in l, timeout=60)]
            x11.request_close(x11.find_window(proc))
            proc.wait()
        finally:
            proc.kill()
        result = json.loads(line.split("JS: WEBGL-RESULT ", 1)[1])
        if "error" in result:
            raise AssertionError("%s failed in the runtime: %s\n%s" % (name, result["error"],
                                                                     "\n".join(proc.lines[-30:])))
        return result["record"]


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def run_in_chromium():
    """Every scenario in headless Chromium over a loopback page; returns the results."""
    chromium = programs.find("chromium")
    with tempfile.TemporaryDirectory() as site, tempfile.TemporaryDirectory() as profile:
        for name in SCENARIO_FILES + ("page.html",):
            shutil.copy(os.path.join(WEBGL_DIR, name), site)
        handler = functools.partial(QuietHandler, directory=site)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            url = "http://127.0.0.1:%d/page.html" % server.server_address[1]
            done = subprocess.run([chromium] + CHROMIUM_FLAGS + ["--user-data-dir=" + profile, "--dump-dom", url],
                                  capture_output=True, text=True, timeout=x11.scaled(CHROMIUM_TIMEOUT))
        finally:
            server.shutdown()
            server.server_close()
    m = re.search(r'<pre id="results">(.*?)</pre>', done.stdout, re.S)
    if not m or not m.group(1).strip():
        raise AssertionError("Chromium gave no results (exit %d):\n%s" % (done.returncode, done.stderr[-3000:]))
    return json.loads(html.unescape(m.group(1)))


def pixel_differences(ours, theirs):
    if len(ours) != len(theirs):
        return ["%d bytes against %d" % (len(ours), len(theirs))]
    out = []
    for i in range(0, len(ours), 4):
        a, b = ours[i:i + 4], theirs[i:i + 4]
        if any(abs(x - y) > PIXEL_TOLERANCE for x, y in zip(a, b)):
            out.append("pixel %d: runtime %s, Chromium %s" % (i // 4, a, b))
    return out


def same_value(a, b):
    if isinstance(a, float) or isinstance(b, float):
        return isinstance(a, (int, float)) and isinstance(b, (int, float)) and abs(a - b) <= 1e-6 * max(1, abs(a))
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same_value(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same_value(a[k], b[k]) for k in a)
    return a == b and type(a) is type(b)


def kind_of(v):
    if isinstance(v, dict):
        return ("typed", v.get("typed"), len(v.get("values", []))) if "typed" in v else ("dict", tuple(v))
    if isinstance(v, list):
        return ("list", len(v))
    return type(v).__name__


class WebGLAgainstChromiumTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.names = scenario_names()
        binary = x11.binary()
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            chromium = pool.submit(run_in_chromium)
            ours = {name: pool.submit(run_in_runtime, name, binary) for name in cls.names}
            cls.ours = {name: future.result() for name, future in ours.items()}
            cls.theirs = chromium.result()
        print("Chromium renderer: %s" % cls.theirs.get("renderer"))

    def test_scenarios_agree_with_chromium_except_where_listed(self):
        self.assertGreaterEqual(len(self.names), 10)
        problems = []
        listed_seen = set()
        for name in self.names:
            theirs = self.theirs.get(name, {})
            if "error" in theirs or "record" not in theirs:
                problems.append("%s failed in Chromium: %s" % (name, theirs.get("error")))
                continue
            ours, theirs = self.ours[name], theirs["record"]
            self.assertEqual(sorted(ours["pixels"]), sorted(theirs["pixels"]), name)
            for label in ours["pixels"]:
                for d in pixel_differences(ours["pixels"][label], theirs["pixels"][label])[:6]:
                    problems.append("%s / %s: %s" % (name, label, d))
            self.assertEqual(sorted(ours["values"]), sorted(theirs["values"]), name)
            for label, value in ours["values"].items():
                other = theirs["values"][label]
                listed = DIFFERENCES.get((name, label))
                if listed:
                    listed_seen.add((name, label))
                    reason, expected = listed
                    if expected is LIMIT:
                        if kind_of(value) != kind_of(other):
                            problems.append("%s / %s: kinds differ: %r, Chromium %r" % (name, label, value, other))
                    elif expected is None.__class__:
                        if value is not None:
                            problems.append("%s / %s: %r, expected null (%s)" % (name, label, value, reason))
                    elif not same_value(value, expected):
                        problems.append("%s / %s: %r, expected %r (%s)" % (name, label, value, expected, reason))
                elif not same_value(value, other):
                    problems.append("%s / %s: runtime %r, Chromium %r" % (name, label, value, other))
        self.assertEqual(problems, [], "\n".join(problems))
        self.assertEqual(set(DIFFERENCES) - listed_seen, set(), "listed differences that no scenario records")

    def test_every_scenario_ends_without_a_gl_error(self):
        for name in self.names:
            if "error" in self.ours[name]["values"]:
                self.assertEqual(self.ours[name]["values"]["error"], 0, name)


if __name__ == "__main__":
    unittest.main()
