#!/usr/bin/env python3
"""A large HTTP body decoded: a 256 MiB text that nginx on loopback sends gzip-encoded,
fetched by libcurl's own tool (`curl --compressed -o /dev/null`, the reference) and by
XMLHttpRequest in a game script, the runs interleaved in one session. The runtime's
times are taken in the script, from send to the body in hand: as an ArrayBuffer (the
`response` read) and as text (`responseText`). Its memory is the peak resident size of
the process (wait4) beyond that of the same game fetching a small file, as a share of
the body: 1.0 means the body was held once.

Usage (a display is needed for the runtime's window):
    scripts/with-xvfb.sh /usr/bin/python3 bench/http_body_bench.py [--mib N] [--rounds N]
Uses build/bin/orvel (or ORVEL_BIN) and tests/peers (nginx, openssl), and curl."""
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

LINE = b"The quick brown fox jumps over the lazy dog; line %08d of a compressible text.\n"
TARGET = 1.5  # the runtime's ArrayBuffer time against curl's

MAIN_JS = r"""
var URL = %(url)s, TYPE = %(type)s, ticks = 0;
function gameTick() {
    // A few frames first: the window and the loop settle.
    if (++ticks !== 5) return;
    var x = new XMLHttpRequest();
    x.responseType = TYPE;
    x.open('GET', URL);
    var sent = performance.now();
    x.onload = function () {
        var loaded = performance.now();
        var body = TYPE === 'text' ? x.responseText : x.response;
        var held = performance.now();
        console.log('BODYBENCH ' + JSON.stringify({status: x.status, bytes: TYPE === 'text' ? body.length : body.byteLength,
                                                   load_ms: loaded - sent, held_ms: held - sent}));
        close();
    };
    x.send();
}
"""


def write_text(path, size):
    with open(path, "wb") as f:
        written, i, block = 0, 0, []
        while written < size:
            line = LINE % i
            block.append(line)
            written += len(line)
            i += 1
            if len(block) == 10000:
                f.write(b"".join(block))
                block = []
        f.write(b"".join(block))
        f.truncate(size)


def run_runtime(program, url, response_type):
    """The game's record and the process's peak resident size in bytes."""
    main = MAIN_JS % {"url": json.dumps(url), "type": json.dumps(response_type)}
    with tempfile.TemporaryDirectory() as folder:
        argv = x11.install_game(folder, {"main.js": main}, program=program)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"))
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, cwd=folder,
                                text=True)
        output = proc.stdout.read()
        proc.stdout.close()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
    records = [json.loads(line.split("BODYBENCH ", 1)[1]) for line in output.splitlines() if "BODYBENCH " in line]
    if proc.returncode != 0 or len(records) != 1 or records[0]["status"] != 200:
        sys.exit("the runtime failed (exit %s):\n%s" % (proc.returncode, "\n".join(output.splitlines()[-30:])))
    return records[0], usage.ru_maxrss * 1024


def time_curl(url):
    start = time.monotonic()
    subprocess.run([programs.find("curl"), "-s", "--fail", "--compressed", "-o", "/dev/null", url], check=True)
    return (time.monotonic() - start) * 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--mib", type=int, default=256, help="body size in MiB")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    program = os.environ.get("ORVEL_BIN") or os.path.join(ROOT, "build", "bin", "orvel")
    size = args.mib << 20

    with tempfile.TemporaryDirectory() as www:
        write_text(os.path.join(www, "large.txt"), size)
        with peers.Bench(www=www, python=False) as bench:
            url = bench.url("nginx", "/large.txt")
            small = bench.url("nginx", "/small.txt")
            curl, times, peaks, base = [], {"arraybuffer": [], "text": []}, {"arraybuffer": [], "text": []}, []
            for _ in range(args.rounds):
                curl.append(time_curl(url))
                base.append(run_runtime(program, small, "arraybuffer")[1])
                for kind in ("arraybuffer", "text"):
                    record, peak = run_runtime(program, url, kind)
                    if record["bytes"] != size:
                        sys.exit("%s: %d bytes, not %d" % (kind, record["bytes"], size))
                    times[kind].append(record)
                    peaks[kind].append(peak)
                curl.append(time_curl(url))
            curl_start = statistics.median(time_curl(small) for _ in range(args.rounds))
            encoded = [line for line in bench.nginx.access_log() if "/large.txt" in line]

    ref = statistics.median(curl)
    base_peak = statistics.median(base)
    print("A %d MiB text from nginx on loopback, gzip-encoded (%s bytes on the wire); median of %d rounds"
          % (args.mib, encoded[0].split()[3] if encoded else "?", args.rounds))
    print("curl --compressed -o /dev/null: %.0f ms (of it starting curl and a small request: %.0f ms)"
          % (ref, curl_start))
    print()
    print("%-12s %12s %16s %10s %22s" % ("runtime", "to onload", "to body in hand", "ratio", "peak beyond a small body"))
    for kind in ("arraybuffer", "text"):
        load = statistics.median(r["load_ms"] for r in times[kind])
        held = statistics.median(r["held_ms"] for r in times[kind])
        extra = statistics.median(peaks[kind]) - base_peak
        print("%-12s %9.0f ms %13.0f ms %9.2fx %12.0f MiB (%.2fx)" % (
            kind, load, held, held / ref, extra / (1 << 20), extra / size))
    ratio = statistics.median(r["held_ms"] for r in times["arraybuffer"]) / ref
    print()
    print("ArrayBuffer in hand against curl: %.2fx (target: within %.1fx) %s"
          % (ratio, TARGET, "met" if ratio <= TARGET else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
