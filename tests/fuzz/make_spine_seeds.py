#!/usr/bin/env python3
"""make_spine_seeds.py FIXTURES OUT

The seed corpus of spine_fuzzer from the project's Spine fixtures: every file as it
is, and for each skeleton with an atlas of the same name the atlas text, the fuzzer's
separator and the skeleton (so its attachments are made from that atlas). The
separator is read from spine_fuzzer.cpp. Standard library only."""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def separator():
    with open(os.path.join(HERE, 'spine_fuzzer.cpp'), encoding='utf-8') as f:
        text = re.search(r'kSkeletonSeparator\[\] = "(.*?)";', f.read()).group(1)
    return text.encode('utf-8').decode('unicode_escape').encode('latin-1')


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    fixtures, out = argv[1], argv[2]
    os.makedirs(out, exist_ok=True)
    split = separator()
    for name in sorted(os.listdir(fixtures)):
        with open(os.path.join(fixtures, name), 'rb') as f:
            data = f.read()
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
        stem, ext = os.path.splitext(name)
        atlas = os.path.join(fixtures, stem + '.atlas')
        if ext in ('.json', '.skel') and os.path.exists(atlas):
            with open(atlas, 'rb') as f:
                pair = f.read() + split + data
            with open(os.path.join(out, stem + '-atlas' + ext), 'wb') as f:
                f.write(pair)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
