#!/usr/bin/python3
"""Renderer bunnymark side by side: the same sprite scene (sprites.js) drawn through the
runtime's node memory and render flow (build/bin/orvel, host in renderer/) and by pixi.js
in headless Chromium (host page chromium/pixi.html, pixi.js pinned in chromium/package.json
and installed here with `npm ci`), both on Mesa's llvmpipe on the same X display.

First it checks that the two draw the same frame work: one frame's pixels compared, and
the draw calls and uploaded bytes of a frame at each sprite count (the runtime's GL calls
traced with apitrace, the browser's WebGL calls counted in the page); speed is compared
only when those match. Then, in each of --rounds rounds (both sides back to back, so a
change of load falls on both): start to first frame, CPU time per frame and settled
memory at 10,000 and 50,000 sprites, and the largest count that holds 60 fps. Prints a
table of each ratio's median and range over the rounds, with the machine's load, and
writes everything as JSON.

    scripts/with-xvfb.sh /usr/bin/python3 bench/bunnymark/renderer_compare.py [--rounds 3] [--quick] [--out DIR]

ORVEL_BIN names the executable (default build/bin/orvel). Exits non-zero when a side fails,
a side is not on llvmpipe, the frames differ, or the frame work does not match."""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare  # noqa: E402  (the process trees, sessions and measures of the WebGL bunnymark)

ROOT = compare.ROOT
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import programs  # noqa: E402
BROWSER = os.path.join(HERE, "chromium")
COUNTS = (10000, 50000)
STATS_FRAMES = 4             # the last of these frames is the one counted
# Both sides split a frame into draws of at most 16,383 sprites (65,532 vertices under
# 16-bit indices) and write the same data per sprite: four vertices of 24 bytes (the
# browser's layout; the runtime's gets one float of padding here) and six 16-bit indices.
SPRITE_BYTES = 4 * 24 + 6 * 2
# pixi.js uploads its whole batch buffers, sized up to powers of two.
ROUNDING_ALLOWANCE = 2.0
SETTINGS = {
    "full": {"launches": 3, "warmup": {10000: 60, 50000: 20}, "frames": {10000: 180, 50000: 60}, "probe_ms": 2000,
             "probe_warmup_ms": 600, "precision": 0.02, "max_probes": 18},
    "quick": {"launches": 2, "warmup": {10000: 20, 50000: 10}, "frames": {10000: 90, 50000: 30}, "probe_ms": 1000,
              "probe_warmup_ms": 300, "precision": 0.06, "max_probes": 10},
}
# Seconds a frame may take on a loaded machine before a run is given up.
SLOWEST_FRAME_SECONDS = 5.0
SETUP_SECONDS_PER_SPRITE = 0.005
TRACE_CALL = re.compile(r"^\d+ (gl\w+)\((.*)\)")
SIZE_ARG = re.compile(r"\bsize = (\d+)")


def install_browser_side():
    """`npm ci` in chromium/ when its lock file changed since the last install."""
    lock = os.path.join(BROWSER, "package-lock.json")
    stamp = os.path.join(BROWSER, "node_modules", ".orvel-lock")
    with open(lock, "rb") as f:
        wanted = f.read()
    if os.path.exists(stamp):
        with open(stamp, "rb") as f:
            if f.read() == wanted:
                return
    print("installing the browser side's packages (npm ci) ...", flush=True)
    subprocess.run([programs.find("npm"), "ci", "--no-audit", "--no-fund", "--ignore-scripts"], cwd=BROWSER, check=True)
    with open(stamp, "wb") as f:
        f.write(wanted)


class RuntimeSide(compare.OrvelSide):
    name = "orvel"

    def __init__(self, binary, work):
        self.folder = os.path.join(work, "orvel-renderer-game")
        os.makedirs(os.path.join(self.folder, "jsb-adapter"))
        self.binary = os.path.join(self.folder, "orvel")
        shutil.copy2(binary, self.binary)
        for name in ("jsb-adapter/jsb-builtin.js", "main.js", "node-view.js"):
            shutil.copy(os.path.join(HERE, "renderer", name), os.path.join(self.folder, name))
        for name in ("search.js", "sprites.js", "bunny.png"):
            shutil.copy(os.path.join(HERE, name), os.path.join(self.folder, name))
        # The engine layer of the demo game: nodes, sprites, the stage and its render flow.
        shutil.copy(os.path.join(ROOT, "demo", "src", "engine.js"), os.path.join(self.folder, "engine.js"))
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "orvel-data"))
        self.log = open(os.path.join(work, "orvel.log"), "w")
        self.prefix = []

    def launch(self, options):
        # The parent's launch runs [binary]; a trace runs it under apitrace instead.
        if not self.prefix:
            return super().launch(options)
        real = self.binary
        wrapper = os.path.join(self.folder, "traced.sh")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec %s %s\n" % (" ".join(self.prefix), real))
        os.chmod(wrapper, 0o755)
        self.binary = wrapper
        try:
            return super().launch(options)
        finally:
            self.binary = real


class BrowserSide(compare.ChromiumSide):
    name = "chromium"

    def launch(self, options):
        url = "http://127.0.0.1:%d/chromium/pixi.html?options=%s" % (
            self.server.server_address[1], urllib.parse.quote(json.dumps(options)))
        argv = [compare.CHROMIUM] + compare.CHROMIUM_FLAGS + ["--user-data-dir=" + self.profile, url]
        started = time.time()
        proc = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT)
        session = compare.Session(self, proc, compare.ProcessTree(proc.pid, marker="--user-data-dir=" + self.profile),
                                  started)
        self.server.session = session
        return session


def traced_frame(path):
    """Draw calls and uploaded bytes of the last whole frame of an apitrace trace."""
    dump = subprocess.run([programs.find("apitrace"), "dump", "--color=never", path], capture_output=True, text=True, check=True)
    frames, draws, uploaded = [], 0, 0
    for line in dump.stdout.splitlines():
        match = TRACE_CALL.match(line)
        if not match:
            continue
        call, args = match.groups()
        if call.startswith("glDraw"):
            draws += 1
        elif call in ("glBufferData", "glBufferSubData"):
            size = SIZE_ARG.search(args)
            uploaded += int(size.group(1)) if size else 0
        elif call == "glXSwapBuffers":
            frames.append((draws, uploaded))
            draws = uploaded = 0
    if len(frames) < 2:
        raise RuntimeError("orvel: the trace holds %d frames" % len(frames))
    return frames[-1]


def frame_work(side, count):
    """{drawCalls, uploadBytes} of one frame at count sprites."""
    options = compare.base_options("stats", count)
    options.update(frames=STATS_FRAMES)
    trace = None
    if side.name == "orvel":
        trace = os.path.join(side.work, "stats-%d.trace" % count)
        side.prefix = [programs.find("apitrace"), "trace", "--output", trace]
    try:
        session = side.launch(options)
    finally:
        side.prefix = []
    try:
        record = session.wait_for("stats", 300)
        session.wait_for("done", 60)
    finally:
        session.finish()
    stats = {"drawCalls": record["drawCalls"], "uploadBytes": record["uploadBytes"]}
    if trace:
        draws, uploaded = traced_frame(trace)
        # The frame the script counted is the one before the read-back of the trace's end.
        stats = {"drawCalls": draws, "uploadBytes": uploaded, "deviceDrawCalls": record["drawCalls"]}
    return stats


def measure_run(side, count, warmup, frames):
    """The WebGL bunnymark's CPU and memory measure (compare.measure_run), with waits that
    grow with the frames, for 50,000 sprites on a loaded machine."""
    options = compare.base_options("run", count)
    options.update(warmupFrames=warmup, frames=frames)
    session = side.launch(options)
    try:
        # Making 50,000 nodes and sprites takes a while on a loaded machine.
        session.wait_for("first-frame", 120 + count * SETUP_SECONDS_PER_SPRITE)
        begin = session.wait_for("mark", 60 + warmup * SLOWEST_FRAME_SECONDS)
        end = session.wait_for("mark", 60 + frames * SLOWEST_FRAME_SECONDS)
        session.wait_for("done", 60)
    finally:
        samples = session.finish()
    measured = end["frame"] - begin["frame"]
    during = [s for s in samples if begin["_arrived"] <= s[0] <= end["_arrived"]] or samples
    return {
        "count": count, "frames": measured, "cpu_ms_per_frame": (end["_cpu"] - begin["_cpu"]) * 1000.0 / measured,
        "fps": measured * 1000.0 / (end["now"] - begin["now"]),
        "peak_pss_mb": max(s[1] for s in samples) / 1024.0,
        "settled_pss_mb": statistics.median(s[1] for s in during) / 1024.0,
        "settled_rss_mb": statistics.median(s[2] for s in during) / 1024.0,
        "settled_uss_mb": statistics.median(s[3] for s in during) / 1024.0,
    }


def load():
    return [round(v, 1) for v in os.getloadavg()]


def one_round(sides, settings):
    result = {"load_before": load()}
    startup = compare.measure_startup(sides, settings["launches"])
    for side in sides:
        result[side.name] = {"startup_ms": startup[side.name]["median_ms"], "run": {}}
    for count in COUNTS:
        for side in sides:
            print("  %s: %d sprites ..." % (side.name, count), flush=True)
            result[side.name]["run"][str(count)] = measure_run(side, count, settings["warmup"][count],
                                                               settings["frames"][count])
    for side in sides:
        print("  %s: searching the largest count at %g fps ..." % (side.name, compare.FPS_THRESHOLD), flush=True)
        result[side.name]["search"] = compare.measure_search(side, settings, compare.SEARCH_START)
    result["load_after"] = load()
    return result


# (label, how to read a side's figure from a round, lower is better)
MEASURES = [("start to first frame (ms)", lambda r: r["startup_ms"], True)]
for _n in COUNTS:
    MEASURES += [
        ("CPU time per frame, N=%d (ms)" % _n, lambda r, n=_n: r["run"][str(n)]["cpu_ms_per_frame"], True),
        ("frame rate meanwhile, N=%d (fps)" % _n, lambda r, n=_n: r["run"][str(n)]["fps"], False),
        ("settled PSS, N=%d (MB)" % _n, lambda r, n=_n: r["run"][str(n)]["settled_pss_mb"], True),
    ]
MEASURES.append(("largest N at >= %g fps" % compare.FPS_THRESHOLD, lambda r: r["search"]["count"], False))


def table(rounds, work):
    """Markdown: per measure, each side's median over the rounds and the ratio's median and
    range (above 1, the runtime does better)."""
    lines = ["| measure | orvel (median) | Chromium + pixi.js (median) | orvel's advantage, median | range over %d rounds |"
             % len(rounds), "|---|---:|---:|---:|---|"]
    for label, read, lower in MEASURES:
        ours = [read(r["orvel"]) for r in rounds]
        theirs = [read(r["chromium"]) for r in rounds]
        ratios = [(t / o if lower else o / t) if (o and t) else float("nan") for o, t in zip(ours, theirs)]
        fmt = lambda v: "%.0f" % v if v >= 100 else "%.1f" % v if v >= 10 else "%.2f" % v
        lines.append("| %s | %s | %s | %.2f× | %.2f× to %.2f× |" % (
            label, fmt(statistics.median(ours)), fmt(statistics.median(theirs)), statistics.median(ratios),
            min(ratios), max(ratios)))
    lines.append("")
    lines.append("| frame work (one frame) | orvel | Chromium + pixi.js |")
    lines.append("|---|---:|---:|")
    for count in COUNTS:
        o, c = work["orvel"][str(count)], work["chromium"][str(count)]
        lines.append("| draw calls, N=%d | %d | %d |" % (count, o["drawCalls"], c["drawCalls"]))
        lines.append("| uploaded bytes, N=%d (sprite data %d) | %d | %d |" % (count, count * SPRITE_BYTES, o["uploadBytes"],
                                                                       c["uploadBytes"]))
    return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3, help="rounds of the timed measures (default 3)")
    parser.add_argument("--quick", action="store_true", help="fewer launches, shorter measures")
    parser.add_argument("--check", action="store_true", help="only the frame and frame-work checks")
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "bunnymark-renderer"),
                        help="folder for results.json and the two frames (default build/bunnymark-renderer)")
    args = parser.parse_args(argv[1:])
    settings = SETTINGS["quick" if args.quick else "full"]
    binary = os.environ.get("ORVEL_BIN", os.path.join(ROOT, "build", "bin", "orvel"))
    if not os.environ.get("DISPLAY"):
        sys.exit("no DISPLAY: run it under scripts/with-xvfb.sh")
    if not os.access(binary, os.X_OK):
        sys.exit("no runtime at %s: build first" % binary)
    install_browser_side()
    os.makedirs(args.out, exist_ok=True)

    began = time.monotonic()
    work = tempfile.mkdtemp(prefix="bunnymark-renderer-")
    results = {"settings": settings, "seed": compare.SEED, "window": compare.WINDOW, "counts": COUNTS,
               "fps_threshold": compare.FPS_THRESHOLD, "cpus": os.cpu_count(), "load_at_start": load()}
    failures = []
    sides = []
    try:
        sides = [RuntimeSide(binary, work), BrowserSide(work)]
        for side in sides:
            side.work = work
            results[side.name] = {}
        compare.check_frames(sides, args.out, results, failures)
        frame = {side.name: {} for side in sides}
        for count in COUNTS:
            for side in sides:
                print("%s: frame work at %d sprites ..." % (side.name, count), flush=True)
                frame[side.name][str(count)] = frame_work(side, count)
            o, c = frame["orvel"][str(count)], frame["chromium"][str(count)]
            print("  N=%d: draw calls %s / %s, uploaded bytes %s / %s" % (
                count, o["drawCalls"], c["drawCalls"], o["uploadBytes"], c["uploadBytes"]))
            # The same draws, the runtime uploading exactly the frame's sprite data, and the
            # browser that data in its power-of-two buffers.
            data = count * SPRITE_BYTES
            if o["drawCalls"] != c["drawCalls"] or o["uploadBytes"] != data or \
                    not data <= c["uploadBytes"] < data * ROUNDING_ALLOWANCE:
                failures.append("the frame work differs at %d sprites (%d bytes of sprite data): orvel %s, chromium %s"
                                % (count, data, o, c))
        results["frame_work"] = frame
        if not args.check and not failures:
            # Rounds are kept as they finish: a later failure keeps the earlier ones.
            rounds = results["rounds"] = []
            for i in range(args.rounds):
                print("round %d of %d (load %s) ..." % (i + 1, args.rounds, load()), flush=True)
                rounds.append(one_round(sides, settings))
            results["table"] = table(rounds, frame)
    except (RuntimeError, subprocess.CalledProcessError) as e:
        failures.append(str(e))
    finally:
        for side in sides:
            side.close()
        shutil.rmtree(work, ignore_errors=True)

    results["load_at_end"] = load()
    results["seconds"] = time.monotonic() - began
    if "table" in results:
        print()
        print("load average at start %s, at end %s, %d CPUs" % (results["load_at_start"], results["load_at_end"],
                                                             results["cpus"]))
        print(results["table"])
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(results, f, indent=2)
    print("results: %s (%.0f s)" % (os.path.join(args.out, "results.json"), results["seconds"]))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
