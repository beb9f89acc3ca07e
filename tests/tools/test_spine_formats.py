#!/usr/bin/env python3
"""The Spine test skeletons in two forms: each committed .skel must be what our
writer (spine_skel_writer.py) makes from its .json, and the shared format checker
(spine_check.py, an independent reader) must find both forms the same skeleton,
with every attachment path in the atlas."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.environ.get('ORVEL_TEST_DATA', os.path.join(HERE, '..', 'data')), 'spine')


def main():
    pairs = sorted(f[:-5] for f in os.listdir(DATA) if f.endswith('.json') and
                   os.path.exists(os.path.join(DATA, f[:-5] + '.skel')))
    if not pairs:
        print('no skeleton pairs in', DATA)
        return 1
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name in pairs:
            json_path = os.path.join(DATA, name + '.json')
            skel_path = os.path.join(DATA, name + '.skel')
            fresh = os.path.join(tmp, name + '.skel')
            subprocess.run([sys.executable, '-B', os.path.join(HERE, 'spine_skel_writer.py'), json_path, fresh],
                           check=True)
            with open(fresh, 'rb') as a, open(skel_path, 'rb') as b:
                if a.read() != b.read():
                    print('FAIL %s.skel is not what the writer makes from %s.json' % (name, name))
                    failed += 1
            command = [sys.executable, '-B', os.path.join(HERE, 'spine_check.py'), json_path, skel_path, '-v']
            atlas = os.path.join(DATA, name + '.atlas')
            if os.path.exists(atlas):
                command += ['--atlas', atlas]
            result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
            print(result.stdout.strip())
            if result.returncode != 0:
                failed += 1
    print('%d of %d skeleton pairs failed' % (failed, len(pairs)) if failed else 'all %d pairs agree' % len(pairs))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
