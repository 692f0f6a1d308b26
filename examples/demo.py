"""Compiles a sample document with the native engine and prints the compact JSON that
compile_json gives for it: the events, then the warnings and errors."""

import sys

import quorvestin.ovra as ovra


def main(argv):
    path = argv[1] if len(argv) > 1 else "examples/sample.ovra"
    with open(path, encoding="utf-8") as f:
        source = f.read()
    sys.stdout.buffer.write(ovra.compile_json(source) + b"\n")


if __name__ == "__main__":
    main(sys.argv)
