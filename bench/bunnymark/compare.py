#!/usr/bin/python3
"""Bunnymark side by side: the same scene (scene.js) in the runtime (build/bin/orvel, host
layer in orvel/) and in headless Chromium (host page in chromium/), both rendering
through Mesa's llvmpipe on the same X display. Prints a table of start-up time, memory,
CPU time per frame and the largest sprite count that holds 60 frames per second, checks
that one frame is the same picture on both sides, and writes everything as JSON.

Run it on a display, for example:
    scripts/with-xvfb.sh /usr/bin/python3 bench/bunnymark/compare.py [--quick | --frame-check] [--out DIR]
ORVEL_BIN names the executable (default build/bin/orvel). Exits non-zero when a side
fails, a side is not on llvmpipe, or the two frames differ."""
import argparse
import functools
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from PIL import Image, ImageChops

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CHROMIUM = "/usr/lib/chromium/chromium"  # the browser itself, not Debian's shell launcher
# Headless, but drawing with ANGLE over desktop GL, which is Mesa's llvmpipe here
# (without the blocklist override Chromium refuses software GL and falls back to SwiftShader).
CHROMIUM_FLAGS = [
    "--headless", "--use-gl=angle", "--use-angle=gl", "--ignore-gpu-blocklist", "--no-sandbox",
    "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-extensions", "--disable-quic",
    "--mute-audio", "--window-size=512,768",
]
WINDOW = (512, 768)
SEED = 20240601
PIXEL_COUNT = 1000
PIXEL_STEPS = 240
PIXEL_CHANNEL_TOLERANCE = 2  # a channel may differ by this much before its pixel counts
PIXEL_COUNT_TOLERANCE = 0    # differing pixels allowed
SAMPLE_SECONDS = 0.1
# Holding 60 fps means completing at least this many frames per wall-clock second: the
# runtime starts a frame once a whole interval has passed since the last one started, so
# late wake-ups add up and it idles at 59.5-60 on a busy machine; 58 is 60 less 3%.
FPS_THRESHOLD = 58.0
SEARCH_START = 1000
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

SETTINGS = {
    # startup launches per side, frames before / during the CPU measure, search probe lengths
    "full": {"launches": 7, "warmup": 120, "frames": 600, "probe_ms": 2000, "probe_warmup_ms": 600,
             "precision": 0.02, "max_probes": 18},
    "quick": {"launches": 2, "warmup": 60, "frames": 180, "probe_ms": 1000, "probe_warmup_ms": 300,
              "precision": 0.06, "max_probes": 10},
}


# ---------------------------------------------------------------------------
# Process trees: CPU time and memory from /proc

def read_stat(pid):
    with open("/proc/%d/stat" % pid) as f:
        text = f.read()
    # The command name may hold spaces and parentheses: split after its last ')'.
    return text[text.rindex(")") + 2:].split()


class ProcessTree:
    """A launched process and all its descendants; `marker` also takes in processes
    that left the tree (re-parented helpers) but carry the marker on their command line."""

    def __init__(self, pid, marker=None):
        self.pid = pid
        self.marker = marker.encode() if marker else None

    def pids(self):
        parents = {}
        marked = set()
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            pid = int(name)
            try:
                parents[pid] = int(read_stat(pid)[1])
                if self.marker:
                    with open("/proc/%d/cmdline" % pid, "rb") as f:
                        if self.marker in f.read():
                            marked.add(pid)
            except (OSError, ValueError):
                continue
        found = {self.pid} if self.pid in parents else set()
        found |= marked
        grew = True
        while grew:
            grew = False
            for pid, parent in parents.items():
                if parent in found and pid not in found:
                    found.add(pid)
                    grew = True
        return sorted(found)

    def cpu_seconds(self):
        """User and system time of every live process, plus what they reaped."""
        total = 0
        for pid in self.pids():
            try:
                fields = read_stat(pid)
            except OSError:
                continue
            # utime, stime, cutime, cstime: fields 14-17 of stat, 12-15 after the name.
            total += sum(int(v) for v in fields[11:15])
        return total / CLOCK_TICKS

    def memory_kb(self):
        """(PSS, RSS, USS) summed over the tree, in kB. PSS splits each page among the
        processes mapping it, so it also depends on what else runs."""
        pss = rss = uss = 0
        for pid in self.pids():
            try:
                with open("/proc/%d/smaps_rollup" % pid) as f:
                    for line in f:
                        key, _, rest = line.partition(":")
                        if key == "Pss":
                            pss += int(rest.split()[0])
                        elif key == "Rss":
                            rss += int(rest.split()[0])
                        elif key in ("Private_Clean", "Private_Dirty"):
                            uss += int(rest.split()[0])
            except OSError:
                continue
        return pss, rss, uss


class MemorySampler(threading.Thread):
    def __init__(self, tree):
        super().__init__(daemon=True)
        self.tree = tree
        self.samples = []  # (monotonic time, pss kB, rss kB, uss kB)
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            pss, rss, uss = self.tree.memory_kb()
            if pss:
                self.samples.append((time.monotonic(), pss, rss, uss))
            self.stopping.wait(SAMPLE_SECONDS)

    def stop(self):
        self.stopping.set()
        self.join()


# ---------------------------------------------------------------------------
# One launch of a side: its reports are kept in arrival order, each stamped with the
# monotonic time it arrived and, for frame marks, the tree's CPU seconds then.

class Session:
    def __init__(self, side, proc, tree, started_epoch):
        self.side = side
        self.proc = proc
        self.tree = tree
        self.started_epoch = started_epoch
        self.records = []  # every report so far, in arrival order
        self.handed = set()  # indexes of the reports wait_for has handed out
        self.output_open = False  # the runtime's output is still being read
        self.arrived = threading.Condition()
        self.pixels = None
        self.sampler = MemorySampler(tree)
        self.sampler.start()

    def deliver(self, record):
        record["_arrived"] = time.monotonic()
        if record.get("kind") == "mark":
            record["_cpu"] = self.tree.cpu_seconds()
        with self.arrived:
            self.records.append(record)
            self.arrived.notify_all()

    def wait_for(self, kind, timeout):
        """The earliest report of this kind not handed out yet: the browser's reports
        travel on separate connections and may arrive out of order."""
        deadline = time.monotonic() + timeout
        with self.arrived:
            while True:
                for i, record in enumerate(self.records):
                    if record.get("kind") == "error":
                        raise RuntimeError("%s: the scene failed: %s" % (self.side.name, record.get("message")))
                    if record.get("kind") == kind and i not in self.handed:
                        self.handed.add(i)
                        return record
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError("%s: no '%s' report within %.0f s" % (self.side.name, kind, timeout))
                if self.proc.poll() is not None and not self.output_open:
                    raise RuntimeError("%s ended (code %s) before its '%s' report" % (
                        self.side.name, self.proc.returncode, kind))
                self.arrived.wait(min(left, 0.5))

    def of_kind(self, kind):
        with self.arrived:
            return [r for r in self.records if r.get("kind") == kind]

    def finish(self):
        """Waits for the process (the runtime closes itself) or ends it; returns the samples."""
        try:
            self.side.end(self.proc)
        finally:
            self.sampler.stop()
        return self.sampler.samples


class OrvelSide:
    name = "orvel"

    def __init__(self, binary, work):
        self.folder = os.path.join(work, "orvel-game")
        os.makedirs(os.path.join(self.folder, "jsb-adapter"))
        self.binary = os.path.join(self.folder, "orvel")
        try:
            os.link(binary, self.binary)
        except OSError:
            shutil.copy2(binary, self.binary)
        for name in ("jsb-adapter/jsb-builtin.js", "main.js"):
            shutil.copy(os.path.join(HERE, "orvel", name), os.path.join(self.folder, name))
        for name in ("search.js", "scene.js", "bunny.png"):
            shutil.copy(os.path.join(HERE, name), os.path.join(self.folder, name))
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "orvel-data"))
        self.log = open(os.path.join(work, "orvel.log"), "w")

    def launch(self, options):
        with open(os.path.join(self.folder, "bench-config.js"), "w") as f:
            f.write("module.exports = %s;\n" % json.dumps(options))
        started = time.time()
        proc = subprocess.Popen([self.binary], cwd=self.folder, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, bufsize=1)
        session = Session(self, proc, ProcessTree(proc.pid), started)
        session.output_open = True

        def reader():
            for line in proc.stdout:
                self.log.write(line)
                at = line.find("BUNNYMARK ")
                if at >= 0:
                    session.deliver(json.loads(line[at + len("BUNNYMARK "):]))
            with session.arrived:
                session.output_open = False
                session.arrived.notify_all()

        threading.Thread(target=reader, daemon=True).start()
        return session

    def end(self, proc):
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def pixels(self, session, record):
        if not record.get("saved"):
            raise RuntimeError("orvel: jsb.saveImageData did not write %s" % record["path"])
        with Image.open(record["path"]) as image:
            return image.convert("RGBA")

    def close(self):
        self.log.close()


class ReportHandler(http.server.SimpleHTTPRequestHandler):
    """Serves the bunnymark folder and takes the page's reports."""

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", 0))
        body = self.rfile.read(length)
        url = urllib.parse.urlparse(self.path)
        session = self.server.session
        if session is not None:
            if url.path == "/report":
                session.deliver(json.loads(body))
            elif url.path == "/pixels":
                query = urllib.parse.parse_qs(url.query)
                size = (int(query["width"][0]), int(query["height"][0]))
                session.pixels = Image.frombytes("RGBA", size, body)
        self.send_response(204)
        self.end_headers()


class ChromiumSide:
    name = "chromium"

    def __init__(self, work):
        if not os.access(CHROMIUM, os.X_OK):
            sys.exit("Chromium is not installed (scripts/setup.sh installs it)")
        # One profile for every launch: after the first, Chromium starts as a returning user would.
        self.profile = os.path.join(work, "chromium-profile")
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(ReportHandler,
                                                                                           directory=HERE))
        self.server.session = None
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.log = open(os.path.join(work, "chromium.log"), "w")

    def launch(self, options):
        url = "http://127.0.0.1:%d/chromium/page.html?options=%s" % (
            self.server.server_address[1], urllib.parse.quote(json.dumps(options)))
        argv = [CHROMIUM] + CHROMIUM_FLAGS + ["--user-data-dir=" + self.profile, url]
        started = time.time()
        proc = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT)
        session = Session(self, proc, ProcessTree(proc.pid, marker="--user-data-dir=" + self.profile), started)
        self.server.session = session
        return session

    def end(self, proc):
        proc.terminate()
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        self.server.session = None

    def pixels(self, session, record):
        return session.pixels

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.log.close()


# ---------------------------------------------------------------------------
# The measures

def base_options(mode, count):
    return {"mode": mode, "count": count, "seed": SEED, "warmupFrames": 0, "frames": 0}


# After a timed launch, the next one waits this long once every process of the last
# has gone (Chromium's helpers outlive its main process and write its profile).
SETTLE_SECONDS = 1.0


def settle(tree, timeout=15.0):
    """Waits until no process of the tree is left, then for SETTLE_SECONDS: a launch
    must not meet the previous one's teardown, which would fall on whichever side
    comes next in a round."""
    deadline = time.monotonic() + timeout
    while tree.pids() and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(SETTLE_SECONDS)


def launch_to_first_frame(side):
    """Milliseconds from exec to the first frame's presentation, and the renderer; returns
    once the launch's processes have gone and the machine has settled."""
    session = side.launch(base_options("run", 1000))
    try:
        first = session.wait_for("first-frame", 60)
        session.wait_for("done", 30)
    finally:
        session.finish()
    settle(session.tree)
    return first["epochMs"] - session.started_epoch * 1000.0, first["renderer"]


def measure_startup(sides, launches):
    """Start-up times per side, launches alternating between the sides so that both meet
    the same load; a first, unmeasured launch each warms the disk cache and, for
    Chromium, its profile."""
    times = {side.name: [] for side in sides}
    for i in range(launches + 1):
        for side in sides:
            ms, _ = launch_to_first_frame(side)
            if i > 0:
                times[side.name].append(ms)
    return {name: {"launches_ms": t, "median_ms": statistics.median(t)} for name, t in times.items()}


def measure_run(side, count, settings):
    """CPU seconds of the process tree per frame over a fixed frame count, with memory
    sampled from launch to exit: peak, and settled (median over the measured frames)."""
    options = base_options("run", count)
    options.update(warmupFrames=settings["warmup"], frames=settings["frames"])
    session = side.launch(options)
    try:
        session.wait_for("first-frame", 60)
        begin = session.wait_for("mark", 120)
        end = session.wait_for("mark", 300)
        session.wait_for("done", 30)
    finally:
        samples = session.finish()
    frames = end["frame"] - begin["frame"]
    cpu_ms = (end["_cpu"] - begin["_cpu"]) * 1000.0 / frames
    fps = frames * 1000.0 / (end["now"] - begin["now"])
    during = [s for s in samples if begin["_arrived"] <= s[0] <= end["_arrived"]] or samples
    return {
        "count": count, "frames": frames, "cpu_ms_per_frame": cpu_ms, "fps": fps,
        "peak_pss_mb": max(s[1] for s in samples) / 1024.0, "peak_rss_mb": max(s[2] for s in samples) / 1024.0,
        "settled_pss_mb": statistics.median(s[1] for s in during) / 1024.0,
        "settled_rss_mb": statistics.median(s[2] for s in during) / 1024.0,
        "settled_uss_mb": statistics.median(s[3] for s in during) / 1024.0,
    }


def measure_search(side, settings, start):
    options = base_options("search", start)
    options.update(threshold=FPS_THRESHOLD, probeMs=settings["probe_ms"], warmupMs=settings["probe_warmup_ms"],
                   precision=settings["precision"], maxProbes=settings["max_probes"])
    session = side.launch(options)
    try:
        record = session.wait_for("search", 600)
        session.wait_for("done", 30)
    finally:
        session.finish()
    probes = [{"count": r["count"], "fps": r["fps"]} for r in session.of_kind("probe")]
    return {"count": record["count"], "probes": probes}


def frame_pixels(side, count):
    options = base_options("pixels", count)
    options.update(steps=PIXEL_STEPS, pixelsPath=os.path.join(side.work, "%s-frame.png" % side.name))
    session = side.launch(options)
    try:
        first = session.wait_for("first-frame", 60)
        record = session.wait_for("pixels", 60)
        session.wait_for("done", 30)
    finally:
        session.finish()
    image = side.pixels(session, record)
    if image is None:
        raise RuntimeError("%s: no pixels arrived" % side.name)
    return image, first["renderer"]


def compare_pixels(a, b):
    if a.size != b.size:
        return a.size[0] * a.size[1], 255
    diff = ImageChops.difference(a.convert("RGB"), b.convert("RGB"))
    largest = max(high for _, high in diff.getextrema())
    channels = diff.split()
    over = [c.point(lambda v: 255 if v > PIXEL_CHANNEL_TOLERANCE else 0) for c in channels]
    mask = ImageChops.lighter(ImageChops.lighter(over[0], over[1]), over[2])
    return sum(1 for v in mask.getdata() if v), largest


# ---------------------------------------------------------------------------

def table(results):
    """The side-by-side table as Markdown, and (measure, target met) for each target.
    The advantage is Chromium's figure over orvel's where lower is better, and orvel's
    over Chromium's where higher is better: above 1, orvel does better."""
    o, c = results["orvel"], results["chromium"]
    lower, higher = True, False
    rows = [("start to first frame (ms, median of %d)" % len(o["startup"]["launches_ms"]),
             o["startup"]["median_ms"], c["startup"]["median_ms"], lower, 5.0)]
    for n in ("1000", "10000"):
        ro, rc = o["run"][n], c["run"][n]
        rows.append(("CPU time per frame, N=%s (ms)" % n, ro["cpu_ms_per_frame"], rc["cpu_ms_per_frame"], lower,
                     1.0 if n == "10000" else None))
        rows.append(("frame rate meanwhile, N=%s (fps)" % n, ro["fps"], rc["fps"], higher, None))
    for n in ("1000", "10000"):
        ro, rc = o["run"][n], c["run"][n]
        rows.append(("peak PSS, N=%s (MB)" % n, ro["peak_pss_mb"], rc["peak_pss_mb"], lower, 4.0))
        rows.append(("settled PSS, N=%s (MB)" % n, ro["settled_pss_mb"], rc["settled_pss_mb"], lower, 4.0))
    rows.append(("largest N at >= %g fps" % FPS_THRESHOLD, o["search"]["count"], c["search"]["count"], higher, 1.0))
    lines = ["| measure | orvel | Chromium | orvel's advantage | target |", "|---|---:|---:|---:|---|"]
    verdicts = []
    for label, ours, theirs, lower_is_better, target in rows:
        a, b = (theirs, ours) if lower_is_better else (ours, theirs)
        advantage = a / b if b else float("inf")
        goal = ""
        if target is not None:
            met = advantage >= target if target > 1.0 else advantage > 1.0
            goal = "%s: %s" % ("at least %g×" % target if target > 1.0 else "above 1×", "met" if met else "MISSED")
            verdicts.append((label, met))
        shown = "%d" if isinstance(ours, int) else "%.0f" if ours >= 100 else "%.1f" if ours >= 10 else "%.2f"
        lines.append("| %s | %s | %s | %.2f× | %s |" % (label, shown % ours, shown % theirs, advantage, goal))
    return "\n".join(lines), verdicts


def check_frames(sides, out, results, failures):
    """One frame per side, same count, seed and steps: both PNGs are written to out."""
    frames = {}
    for side in sides:
        print("%s: reading back one frame ..." % side.name, flush=True)
        image, renderer = frame_pixels(side, PIXEL_COUNT)
        path = os.path.join(out, "frame-%s.png" % side.name)
        image.save(path)
        frames[side.name] = image
        results.setdefault(side.name, {}).update(frame_png=path, renderer=renderer)
        if "llvmpipe" not in renderer:
            failures.append("%s does not draw on llvmpipe: %s" % (side.name, renderer))
    differing, largest = compare_pixels(frames["orvel"], frames["chromium"])
    results["pixels"] = {"count": PIXEL_COUNT, "steps": PIXEL_STEPS, "seed": SEED, "differing": differing,
                         "largest_channel_difference": largest}
    print("frame check (N=%d, seed %d, %d steps): %d differing pixels, largest channel difference %d; %s"
          % (PIXEL_COUNT, SEED, PIXEL_STEPS, differing, largest, " and ".join(
              "%s: %s" % (name, results[name]["renderer"]) for name in ("orvel", "chromium"))))
    if differing > PIXEL_COUNT_TOLERANCE:
        failures.append("the frames differ in %d pixels (largest channel difference %d): see %s"
                        % (differing, largest, out))


def measure_all(sides, settings, results):
    """Each measure runs on both sides back to back, so a change in the machine's load
    falls on both alike."""
    for side in sides:
        results[side.name].update(run={})
    print("start-up, %d launches each ..." % settings["launches"], flush=True)
    for name, startup in measure_startup(sides, settings["launches"]).items():
        results[name]["startup"] = startup
    for count in (1000, 10000):
        for side in sides:
            print("%s: %d sprites ..." % (side.name, count), flush=True)
            results[side.name]["run"][str(count)] = measure_run(side, count, settings)
    for side in sides:
        print("%s: searching the largest N at %g fps ..." % (side.name, FPS_THRESHOLD), flush=True)
        results[side.name]["search"] = measure_search(side, settings, SEARCH_START)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer launches, shorter measures")
    parser.add_argument("--frame-check", action="store_true", help="only compare one frame of both sides")
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "bunnymark"),
                        help="folder for results.json and the two frames (default build/bunnymark)")
    args = parser.parse_args(argv[1:])
    settings = SETTINGS["quick" if args.quick else "full"]
    binary = os.environ.get("ORVEL_BIN", os.path.join(ROOT, "build", "bin", "orvel"))
    if not os.environ.get("DISPLAY"):
        sys.exit("no DISPLAY: run it under scripts/with-xvfb.sh")
    if not os.access(binary, os.X_OK):
        sys.exit("no runtime at %s: build first" % binary)
    os.makedirs(args.out, exist_ok=True)

    began = time.monotonic()
    work = tempfile.mkdtemp(prefix="bunnymark-")
    sides = []
    results = {"settings": settings, "seed": SEED, "window": WINDOW, "fps_threshold": FPS_THRESHOLD}
    failures = []
    try:
        sides = [OrvelSide(binary, work), ChromiumSide(work)]
        for side in sides:
            side.work = work
            results[side.name] = {}
        check_frames(sides, args.out, results, failures)
        if not args.frame_check:
            measure_all(sides, settings, results)
    except RuntimeError as e:
        failures.append(str(e))
    finally:
        for side in sides:
            side.close()
        shutil.rmtree(work, ignore_errors=True)

    results["seconds"] = time.monotonic() - began
    if not failures and not args.frame_check:
        text, verdicts = table(results)
        results["verdicts"] = {label: met for label, met in verdicts}
        print()
        print(text)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(results, f, indent=2)
    print("results: %s (%.0f s)" % (os.path.join(args.out, "results.json"), results["seconds"]))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
