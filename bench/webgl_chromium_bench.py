#!/usr/bin/env python3
"""Nanoseconds per WebGL call of the same call mix (bench/webgl/call_mix.js) in
headless Chromium's WebGL on this machine, beside the runtime's own figures from
the webgl_bench executable run in the same session: (a) single __gl calls, (b) the
same calls through __gl._flushCommands (and with the script's encoding of the stream
included), (c) C++ making the GL calls directly.
Targets: (b) within 1.5 times (c); (a) faster per call than Chromium.

The single-call comparison runs the two sides interleaved (Chromium, runtime, Chromium,
runtime, ...; PAIRS pairs), each timed run ending with finish() on both sides, so both
wait for the GL work they queued; it reports the median and range of each side and of
the per-pair ratio.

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
import statistics
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import programs  # noqa: E402

ROUNDS = 20000
REPETITIONS = 3  # per Chromium launch; the median of them is that launch's figure
PAIRS = 10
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
    gl.finish();  // the runtime's side finishes too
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
    chromium = programs.find("chromium")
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


def runtime_figures(binary, extra=()):
    done = subprocess.run([binary, "--benchmark_color=false"] + list(extra), capture_output=True, text=True,
                          timeout=1800)
    line = next((l for l in done.stdout.splitlines() if "ns per call:" in l), None)
    if done.returncode != 0 or not line:
        sys.exit("webgl_bench failed:\n" + done.stdout[-2000:] + done.stderr[-2000:])
    line = line[line.index("ns per call:"):]
    labels = {"single": r"single __gl calls ([0-9.-]+)", "finished": r"finished: ([0-9.-]+)",
              "replayed": r"replayed stream ([0-9.-]+)",
              "encoded": r"script first: ([0-9.-]+)", "direct": r"direct GL ([0-9.-]+)"}
    figures = {key: float(re.search(pattern, line).group(1)) for key, pattern in labels.items()}
    return figures, line


def spread(values, form="%.1f"):
    return (form + " (" + form + "-" + form + ")") % (statistics.median(values), min(values), max(values))


def main(argv):
    binary = argv[1] if len(argv) > 1 else os.path.join(HERE, "..", "build", "bin", "webgl_bench")
    with open("/proc/loadavg") as f:
        load_before = f.read().split()[0]
    figures, line = runtime_figures(binary)
    print(line)
    chromium, ours = [], []
    for pair in range(PAIRS):
        chromium.append(chromium_ns_per_call()["ns_per_call"])
        single, _ = runtime_figures(binary, ["--benchmark_filter=BM_SingleCallsFinished",
                                             "--benchmark_repetitions=%d" % REPETITIONS])
        ours.append(single["finished"])
        print("pair %d: Chromium %.1f ns, runtime %.1f ns per call" % (pair + 1, chromium[-1], ours[-1]), flush=True)
    with open("/proc/loadavg") as f:
        load_after = f.read().split()[0]
    ratios = [o / c for o, c in zip(ours, chromium)]
    print("load average %s before, %s after" % (load_before, load_after))
    print("single calls ending with finish(), %d interleaved pairs, ns per call, median (range):" % PAIRS)
    print("  Chromium (headless, SwiftShader): %s" % spread(chromium))
    print("  runtime (a):                      %s" % spread(ours))
    print("  runtime / Chromium per pair:      %s (target < 1): %s" % (
        spread(ratios, "%.2f"),
        "met" if statistics.median(ratios) < 1 else "NOT met"))
    replay_ratio = figures["replayed"] / figures["direct"]
    encoded_ratio = figures["encoded"] / figures["direct"]
    print("(b)/(c) replayed/direct: %.2f (target <= 1.5): %s; with the script's encoding included: %.2f" % (
        replay_ratio, "met" if replay_ratio <= 1.5 else "NOT met", encoded_ratio))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
