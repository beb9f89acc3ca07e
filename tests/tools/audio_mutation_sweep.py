#!/usr/bin/env python3
"""Mutation sweep of the engine's audio decoders: damaged copies of seed files are decoded
by audio_decode_check (the decoders as the cache and the players drive them), and any
mutant that ends the process is a failure, kept for replay.

Ogg mutants change bytes inside packets (the headers more often than audio, the setup
header most) or in page header fields, and get valid page checksums again, so the damage
reaches the Vorbis decoder instead of stopping at the page layer. MP3 mutants change
bytes anywhere, more often near the start (tags, the first frames and their headers).

    audio_mutation_sweep.py --driver build/bin/audio_decode_check [--mutants N] [--seed S]
                            [--keep DIR] SEED.ogg SEED.mp3 ...

--mutants is per seed file. The run is the same for the same seed; the summary names it.
Replay one kept mutant: audio_decode_check DIR/<name>. Standard library only."""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ogg_pages  # noqa: E402

BATCH = 250


def mutate_ogg(data, rng):
    data = bytearray(data)
    pages = ogg_pages.pages(data)
    packets = ogg_pages.packets(data)
    # Each stream section's setup header (a chained file has one per section).
    setups = [i for i, pieces in enumerate(packets)
              if pieces and data[pieces[0][1]:pieces[0][1] + 7] == b"\x05vorbis"] or [2]
    touched = set()
    for _ in range(rng.choice((1, 1, 1, 2, 3))):
        roll = rng.random()
        if roll < 0.15:
            # A page header field: flags, granule position, serial number, sequence.
            index = rng.randrange(len(pages))
            at = pages[index].start + rng.choice((5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 18))
        else:
            if roll < 0.45:
                packet = rng.choice(setups)  # codebooks, floors, residues, mappings, modes
            elif roll < 0.6:
                packet = rng.randrange(min(3, len(packets)))
            else:
                packet = rng.randrange(len(packets))
            pieces = packets[packet]
            length = sum(p[2] for p in pieces)
            if length == 0:
                continue
            at, index = ogg_pages.packet_offset(data, packet, rng.randrange(length))
        data[at] = data[at] ^ (1 << rng.randrange(8)) if rng.random() < 0.6 else rng.randrange(256)
        touched.add(index)
    for index in touched:
        ogg_pages.refresh(data, pages[index])
    return bytes(data)


def mutate_mp3(data, rng):
    data = bytearray(data)
    for _ in range(rng.choice((1, 1, 2, 3, 4))):
        limit = len(data) if rng.random() < 0.5 else min(len(data), 512)
        at = rng.randrange(limit)
        data[at] = data[at] ^ (1 << rng.randrange(8)) if rng.random() < 0.6 else rng.randrange(256)
    return bytes(data)


def run_batch(driver, paths, keep, crashes):
    """Decodes the paths; a mutant that ends the driver is kept and the rest run again."""
    results = {}
    while paths:
        proc = subprocess.run([driver], input="\n".join(paths) + "\n", capture_output=True, text=True)
        current = None
        for line in proc.stdout.splitlines():
            if line.startswith("begin "):
                current = line[len("begin "):]
            elif current and line.startswith(current + " "):
                results[current] = line[len(current) + 1:]
                current = None
        if proc.returncode == 0:
            break
        if current is None:
            raise SystemExit("audio_decode_check failed without a file (%d): %s" % (proc.returncode, proc.stderr[-2000:]))
        os.makedirs(keep, exist_ok=True)
        shutil.copy(current, keep)
        how = "signal %d" % -proc.returncode if proc.returncode < 0 else "exit %d" % proc.returncode
        crashes.append((os.path.join(keep, os.path.basename(current)), how, proc.stderr[-1500:]))
        results[current] = "crashed"
        paths = paths[paths.index(current) + 1:]
    return results


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--mutants", type=int, default=1000, help="per seed file")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", default="audio-sweep-crashes", help="folder for mutants that crashed")
    parser.add_argument("seeds", nargs="+")
    args = parser.parse_args(argv)

    rng = random.Random(args.seed)
    counts = {}
    crashes = []
    total = 0
    with tempfile.TemporaryDirectory() as work:
        for seed_path in args.seeds:
            data = open(seed_path, "rb").read()
            base, extension = os.path.splitext(os.path.basename(seed_path))
            mutate = mutate_ogg if extension.lower() == ".ogg" else mutate_mp3
            for first in range(0, args.mutants, BATCH):
                paths = []
                for n in range(first, min(first + BATCH, args.mutants)):
                    path = os.path.join(work, "%s-s%d-%d%s" % (base, args.seed, n, extension))
                    with open(path, "wb") as f:
                        f.write(mutate(data, rng))
                    paths.append(path)
                for result in run_batch(args.driver, paths, args.keep, crashes).values():
                    kind = result.split()[0]
                    counts[kind] = counts.get(kind, 0) + 1
                for path in paths:
                    os.remove(path)
                total += len(paths)

    for path, how, stderr in crashes:
        print("CRASH (%s): %s\n%s" % (how, path, stderr))
    print("audio mutation sweep, seed %d: %d mutants of %d files; decoded %d, refused at open %d, crashed %d" %
          (args.seed, total, len(args.seeds), counts.get("decoded", 0), counts.get("refused", 0), len(crashes)))
    return 1 if crashes else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
