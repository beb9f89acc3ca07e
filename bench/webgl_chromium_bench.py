#!/usr/bin/env python3
"""Nanoseconds per WebGL call of the same call mix (bench/webgl/call_mix.js) in
headless Chromium's WebGL on this machine, beside the runtime's own figures from
the webgl_bench executable run in the same session: (a) single __gl calls, (b) the
same calls through __gl._flushCommands, (c) C++ making the GL calls directly.
Targets: (b) within 1.5 times (c); (a) faster per call than Chromium.

Usage (a display is needed for the runtime's GL context):
    scripts/with-xvfb.sh /usr/bin/python3 bench/webgl_chromium_bench.py [build/bin/webgl_bench]
The page is served from 127.0.0.1 only; Chromium runs headless on SwiftShader."""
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

HERE = os.path.dirname(os.path.abspath(__file__))
ROUNDS = 20000
REPETITIONS = 7
CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--use-gl=angle", "--use-angle=swiftshader",
    "--enable-unsafe-swiftshader", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync",
]

PAGE = """<!doctype html>
<html><body><pre id="results"></pre>
<script src="call_mix.js"></script>
<script>
var canvas = document.createElement('canvas');
canvas.width = 64; canvas.height = 64;
var gl = canvas.getContext('webgl', {antialias: false});
var out = {};
try {
  var R = setupMix(gl);
  runMix(gl, R, 2000);  // warm-up: compiled code, filled caches
  gl.finish();
  var times = [];
  for (var r = 0; r < %(repetitions)d; ++r) {
    var start = performance.now();
    runMix(gl, R, %(rounds)d);
    times.push((performance.now() - start) * 1e6 / (%(rounds)d * MIX_CALLS_PER_ROUND));
  }
  gl.finish();
  times.sort(function(a, b) { return a - b; });
  out = {ns_per_call: times[Math.floor(times.length / 2)], all: times, error: gl.getError()};
} catch (e) {
  out = {failure: String(e)};
}
document.getElementById('results').textContent = JSON.stringify(out);
</script></body></html>
"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def chromium_ns_per_call():
    chromium = shutil.which("chromium")
    if not chromium:
        sys.exit("chromium is not installed (scripts/setup.sh installs it)")
    with tempfile.TemporaryDirectory() as site, tempfile.TemporaryDirectory() as profile:
        shutil.copy(os.path.join(HERE, "webgl", "call_mix.js"), site)
        with open(os.path.join(site, "page.html"), "w", encoding="utf-8") as f:
            f.write(PAGE % {"rounds": ROUNDS, "repetitions": REPETITIONS})
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                 functools.partial(QuietHandler, directory=site))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            url = "http://127.0.0.1:%d/page.html" % server.server_address[1]
            done = subprocess.run([chromium] + CHROMIUM_FLAGS + ["--user-data-dir=" + profile, "--dump-dom", url],
                                  capture_output=True, text=True, timeout=600)
        finally:
            server.shutdown()
            server.server_close()
    m = re.search(r'<pre id="results">(.*?)</pre>', done.stdout, re.S)
    if not m:
        sys.exit("Chromium gave no result:\n" + done.stderr[-2000:])
    result = json.loads(html.unescape(m.group(1)))
    if "failure" in result or result.get("error"):
        sys.exit("the page failed: %r" % result)
    return result


def runtime_figures(binary):
    done = subprocess.run([binary, "--benchmark_color=false"], capture_output=True, text=True, timeout=1800)
    line = next((l for l in done.stdout.splitlines() if "ns per call:" in l), None)
    if done.returncode != 0 or not line:
        sys.exit("webgl_bench failed:\n" + done.stdout[-2000:] + done.stderr[-2000:])
    line = line[line.index("ns per call:"):]
    labels = {"single": r"single __gl calls ([0-9.]+)", "replayed": r"replayed stream ([0-9.]+)",
              "encoded": r"script first: ([0-9.]+)", "direct": r"direct GL ([0-9.]+)"}
    figures = {key: float(re.search(pattern, line).group(1)) for key, pattern in labels.items()}
    return figures, line


def main(argv):
    binary = argv[1] if len(argv) > 1 else os.path.join(HERE, "..", "build", "bin", "webgl_bench")
    chromium = chromium_ns_per_call()
    figures, line = runtime_figures(binary)
    print(line)
    print("Chromium (headless, SwiftShader) single calls: %.1f ns per call (repetitions: %s)"
          % (chromium["ns_per_call"], ", ".join("%.1f" % t for t in chromium["all"])))
    replay_ratio = figures["replayed"] / figures["direct"]
    chromium_ratio = figures["single"] / chromium["ns_per_call"]
    print("(b)/(c) replayed/direct: %.2f (target <= 1.5): %s" % (replay_ratio, "met" if replay_ratio <= 1.5 else
                                                                 "NOT met"))
    print("(a)/Chromium single calls: %.2f (target < 1): %s" % (chromium_ratio, "met" if chromium_ratio < 1 else
                                                                "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
