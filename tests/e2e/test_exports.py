"""The executable exports the XXTEA routines by name for other modules, and
nothing else of ours leaks into its dynamic symbol table."""
import os
import subprocess
import sys

import programs


def main():
    binary = os.environ['ORVEL_BIN']
    listing = subprocess.run([programs.find('nm'), '-D', '--defined-only', binary], check=True, capture_output=True,
                             text=True).stdout
    functions = {fields[-1] for fields in (line.split() for line in listing.splitlines())
                 if len(fields) >= 3 and fields[-2] == 'T'}
    failures = ['%s is not exported' % name for name in ('xxtea_encrypt', 'xxtea_decrypt')
                if name not in functions]
    leaked = sorted(name for name in functions if 'orvel' in name)
    if leaked:
        failures.append('unexpected exports: %s' % ', '.join(leaked[:5]))
    for failure in failures:
        print('FAIL:', failure)
    if not failures:
        print('xxtea_encrypt and xxtea_decrypt exported')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
