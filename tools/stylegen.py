#!/usr/bin/env python3
"""Turns style data text into a style file: the signature, then one zlib stream."""
import sys
import zlib

SIGNATURE = b"VCL_STYLE 2.0"


def main() -> int:
    if len(sys.argv) != 3:
        print("usage: stylegen.py STYLE-DATA OUTPUT", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as source:
        data = source.read()
    with open(sys.argv[2], "wb") as output:
        output.write(SIGNATURE + zlib.compress(data, 9))
    return 0


if __name__ == "__main__":
    sys.exit(main())
