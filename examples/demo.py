"""Runs the engine's main job on a sample document and prints what it gives."""

import sys

import quorvestin.ovra as ovra


def main(argv):
    print("ENGINE =", ovra.ENGINE)
    print("__all__ =", list(ovra.__all__))


if __name__ == "__main__":
    main(sys.argv)
