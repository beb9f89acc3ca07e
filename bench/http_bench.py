#!/usr/bin/env python3
"""XMLHttpRequest from a game script against nginx on loopback, beside curl doing the
same requests in the same run: (a) 1,000 small GETs one after the other (the next one
sent from the previous one's onloadend), (b) 50 small GETs at once, repeated. The
runtime opens a new connection for every request (by design: one easy handle and one
thread per request), so curl is measured both with a new connection per request (the
like-for-like reference, "Connection: close") and reusing one connection. The latency
the frame hand-off adds is the script's send-to-onloadend time per sequential request
less curl's time per request on a new connection.

Usage (a display is needed for the runtime's window):
    scripts/with-xvfb.sh /usr/bin/python3 bench/http_bench.py [--sequential N] [--concurrent N] [--rounds N]
Uses build/bin/orvel (or ORVEL_BIN) and tests/peers (nginx, openssl, curl)."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import orvel_x11 as x11  # noqa: E402
import programs  # noqa: E402
import peers  # noqa: E402

FRAME_MS = 1000.0 / 60.0
RUN_TIMEOUT = 600

MAIN_JS = r"""
var URL = %(url)s, SEQUENTIAL = %(sequential)d, CONCURRENT = %(concurrent)d, ROUNDS = %(rounds)d;
var phase = 'sequential', latencies = [], started = 0, failures = 0, batchTimes = [], pending = 0, round = 0;
function now() { return performance.now(); }
function report(result) { console.log('HTTPBENCH ' + JSON.stringify(result)); }
function one(done) {
    var x = new XMLHttpRequest(), sent;
    x.open('GET', URL);
    x.onloadend = function () {
        if (x.status !== 200 || x.responseText !== 'ok\n') failures++;
        done(now() - sent);
    };
    sent = now();
    x.send();
}
function sequential(i) {
    if (i === SEQUENTIAL) {
        report({phase: 'sequential', total_ms: now() - started, latencies: latencies, failures: failures});
        phase = 'concurrent';
        return;
    }
    one(function (ms) { latencies.push(ms); sequential(i + 1); });
}
function batch() {
    var t0 = now();
    pending = CONCURRENT;
    for (var i = 0; i < CONCURRENT; i++) {
        one(function () {
            if (--pending === 0) {
                batchTimes.push(now() - t0);
                if (++round === ROUNDS) {
                    report({phase: 'concurrent', batches_ms: batchTimes, failures: failures});
                    close();
                } else {
                    phase = 'concurrent';
                }
            }
        });
    }
}
var ticks = 0;
function gameTick() {
    // A few frames first: the window and the loop settle.
    if (++ticks === 10) { started = now(); sequential(0); }
    if (phase === 'concurrent' && pending === 0 && ticks > 10) { phase = 'running'; batch(); }
}
"""


def run_runtime(url, sequential, concurrent, rounds):
    main = MAIN_JS % {"url": json.dumps(url), "sequential": sequential, "concurrent": concurrent, "rounds": rounds}
    with tempfile.TemporaryDirectory() as folder:
        argv = x11.install_game(folder, {"main.js": main}, program=os.environ.get("ORVEL_BIN") or
                                os.path.join(ROOT, "build", "bin", "orvel"))
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"))
        proc = x11.Process(argv, env=env, cwd=folder)
        try:
            rc = proc.wait(timeout=RUN_TIMEOUT)
        finally:
            proc.kill()
    results = {}
    for text in x11.js_output(proc.lines):
        if text.startswith("HTTPBENCH "):
            rec = json.loads(text[len("HTTPBENCH "):])
            results[rec["phase"]] = rec
    if rc != 0 or len(results) != 2:
        sys.exit("the runtime failed (exit %s):\n%s" % (rc, "\n".join(proc.lines[-30:])))
    return results


def curl_config(folder, name, url, count):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        for _ in range(count):
            f.write('url = "%s"\noutput = "/dev/null"\n' % url)
    return path


def time_curl(args):
    start = time.monotonic()
    subprocess.run([programs.find("curl"), "-s", "--no-progress-meter", "--fail"] + args, check=True, stdout=subprocess.DEVNULL)
    return (time.monotonic() - start) * 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sequential", type=int, default=1000)
    parser.add_argument("--concurrent", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=20)
    args = parser.parse_args()

    with peers.Bench(python=False) as bench, tempfile.TemporaryDirectory() as folder:
        url = bench.url("nginx", "/small.txt")
        runtime = run_runtime(url, args.sequential, args.concurrent, args.rounds)

        close = ["-H", "Connection: close"]
        seq_cfg = curl_config(folder, "seq", url, args.sequential)
        par_cfg = curl_config(folder, "par", url, args.concurrent)
        curl_seq_new = time_curl(close + ["-K", seq_cfg])
        curl_seq_reuse = time_curl(["-K", seq_cfg])
        parallel = ["--parallel", "--parallel-immediate", "--parallel-max", str(args.concurrent)]
        curl_par_new = statistics.median(time_curl(close + parallel + ["-K", par_cfg]) for _ in range(args.rounds))
        curl_par_reuse = statistics.median(time_curl(parallel + ["-K", par_cfg]) for _ in range(args.rounds))
        # Each curl figure includes starting one curl process.
        curl_start = statistics.median(time_curl(["--version"]) for _ in range(args.rounds))

    seq = runtime["sequential"]
    conc = runtime["concurrent"]
    lat = seq["latencies"]
    ours_seq = seq["total_ms"]
    ours_par = statistics.median(conc["batches_ms"])
    per_curl = (curl_seq_new - curl_start) / args.sequential
    print("XMLHttpRequest against nginx on loopback; curl in the same run (median of %d rounds for batches)"
          % args.rounds)
    print("failed requests in the runtime: %d" % (seq["failures"] + conc["failures"]))
    print()
    print("%-34s %11s %11s %11s %8s %8s" % ("", "runtime", "curl new", "curl reuse", "ratio", "net"))
    rows = [("%d sequential GETs" % args.sequential, ours_seq, curl_seq_new, curl_seq_reuse),
            ("%d concurrent GETs (one batch)" % args.concurrent, ours_par, curl_par_new, curl_par_reuse)]
    for name, ours, new, reuse in rows:
        # net: against curl's own time less its process start.
        print("%-34s %8.1f ms %8.1f ms %8.1f ms %7.1fx %7.1fx" % (
            name, ours, new, reuse, ours / new, ours / max(new - curl_start, 1e-3)))
    print("(each curl figure includes starting the curl process: %.1f ms; \"net\" leaves it out)" % curl_start)
    print()
    print("sequential request, send to onloadend: median %.2f ms, mean %.2f ms, p95 %.2f ms" % (
        statistics.median(lat), statistics.mean(lat), sorted(lat)[int(len(lat) * 0.95)]))
    print("curl, one request on a new connection: %.3f ms" % per_curl)
    print("latency added by the thread and the frame hand-off: %.2f ms per request (a frame is %.1f ms)" % (
        statistics.mean(lat) - per_curl, FRAME_MS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
