#!/usr/bin/python3
"""Hot update of many small files, whole program: a game script updates from a release of
N assets served by nginx on loopback (tests/peers) and reports the time from its update()
call to Finished; in the same run curl fetches the same N URLs with --parallel (the same
32 transfers at once), the floor of the transfer itself. N is 1,000 and 10,000: the
time per asset at both shows whether any bookkeeping grows with the asset count.

    scripts/with-xvfb.sh /usr/bin/python3 bench/hotupdate_bench.py [--sizes 1000,10000] [--bytes 512]

Needs build/bin/orvel (or ORVEL_BIN), nginx and curl. Releases are made by
tests/tools/hotupdate_fixture.py (md5s from hashlib; the runtime checks every file).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import hotupdate_fixture as hf  # noqa: E402
import programs  # noqa: E402
import peers  # noqa: E402

PARALLEL = 32
RUN_TIMEOUT = 600

GAME_JS = r"""
var cfg = %(cfg)s;
var am = new jsb.AssetsManager('project.manifest', cfg.storage);
var started = 0;
am.setEventCallback(function (e) {
    var code = e.getEventCode();
    if (code === 8 || code === 9 || code === 1 || code === 2) {
        console.log('BENCH ' + JSON.stringify({code: code, ms: performance.now() - started,
                                               files: e.getDownloadedFiles(), total: e.getTotalFiles()}));
        close();
    }
});
started = performance.now();
am.update();
function gameTick() {}
"""


def binary():
    return os.environ.get("ORVEL_BIN") or os.path.join(ROOT, "build", "bin", "orvel")


def make_release(www, name, count, size, base):
    release = hf.Release("1.0.1", base, base + hf.MANIFEST_NAME)
    for i in range(count):
        release.add("res/d%02d/asset%05d.bin" % (i % 50, i), os.urandom(size))
    release.publish(os.path.join(www, name))
    return release


def run_game(tmp, base, label):
    game = os.path.join(tmp, "game-" + label)
    os.makedirs(game)
    target = os.path.join(game, "orvel")
    subprocess.run([programs.find("cp"), binary(), target], check=True)
    storage = os.path.join(tmp, "store-" + label, "hu")
    with open(os.path.join(game, "main.js"), "w") as f:
        f.write(GAME_JS % {"cfg": json.dumps({"storage": storage})})
    with open(os.path.join(game, hf.MANIFEST_NAME), "w") as f:
        json.dump(hf.Release("1.0.0", base, base + hf.MANIFEST_NAME).manifest(), f)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "data"))
    out = subprocess.run([target], cwd=game, env=env, capture_output=True, text=True, timeout=RUN_TIMEOUT).stdout
    for line in out.splitlines():
        if "JS: BENCH " in line:
            return json.loads(line.split("JS: BENCH ", 1)[1])
    raise RuntimeError("the game reported nothing:\n" + out[-2000:])


def run_curl(tmp, release, label):
    folder = os.path.join(tmp, "curl-" + label)
    os.makedirs(folder)
    config = os.path.join(tmp, "curl-%s.conf" % label)
    with open(config, "w") as f:
        for i, path in enumerate(release.files):
            f.write('url = "%s%s"\noutput = "%s/%d"\n' % (release.package_url, path, folder, i))
    start = time.monotonic()
    subprocess.run([programs.find("curl"), "--silent", "--fail", "--parallel", "--parallel-max", str(PARALLEL), "--config", config],
                   check=True)
    return (time.monotonic() - start) * 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", default="1000,10000")
    parser.add_argument("--bytes", type=int, default=512)
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    with tempfile.TemporaryDirectory(prefix="orvel-hotupdate-bench-") as tmp:
        www = os.path.join(tmp, "www")
        with peers.Bench(www=www, python=False) as bench:
            rows = []
            for count in sizes:
                label = str(count)
                base = bench.url("nginx", "/r%d/" % count)
                release = make_release(www, "r%d" % count, count, args.bytes, base)
                curl_ms = run_curl(tmp, release, label)
                game = run_game(tmp, base, label)
                if game["code"] != 8 or game["files"] != count:
                    raise RuntimeError("the update did not finish: %s" % game)
                rows.append((count, game["ms"], curl_ms))
            print("\nassets  runtime (ms)  curl --parallel %d (ms)  ratio  runtime per asset (ms)" % PARALLEL)
            for count, game_ms, curl_ms in rows:
                print("%6d  %12.0f  %22.0f  %5.1f  %8.3f" % (count, game_ms, curl_ms, game_ms / curl_ms,
                                                            game_ms / count))
            if len(rows) >= 2:
                (n1, g1, _), (n2, g2, _) = rows[0], rows[-1]
                print("per-asset time at %d over that at %d: %.2f (1.0: no growth with the count)"
                      % (n2, n1, (g2 / n2) / (g1 / n1)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
