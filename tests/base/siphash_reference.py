#!/usr/bin/env python3
"""Independent SipHash-c-d reference used to derive the golden values in siphash_test.cpp.

Run: python3 tests/base/siphash_reference.py   (prints the table pasted into the test)
"""

MASK = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def siphash(c, d, k0, k1, data):
    v0 = k0 ^ 0x736F6D6570736575
    v1 = k1 ^ 0x646F72616E646F6D
    v2 = k0 ^ 0x6C7967656E657261
    v3 = k1 ^ 0x7465646279746573

    def rounds(n):
        nonlocal v0, v1, v2, v3
        for _ in range(n):
            v0 = (v0 + v1) & MASK; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32)
            v2 = (v2 + v3) & MASK; v3 = rotl(v3, 16); v3 ^= v2
            v0 = (v0 + v3) & MASK; v3 = rotl(v3, 21); v3 ^= v0
            v2 = (v2 + v1) & MASK; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32)

    n = len(data)
    full = n - n % 8
    for i in range(0, full, 8):
        m = int.from_bytes(data[i:i + 8], "little")
        v3 ^= m
        rounds(c)
        v0 ^= m
    last = int.from_bytes(data[full:], "little") | ((n & 0xFF) << 56)
    v3 ^= last
    rounds(c)
    v0 ^= last
    v2 ^= 0xFF
    rounds(d)
    return v0 ^ v1 ^ v2 ^ v3


if __name__ == "__main__":
    key0 = int.from_bytes(bytes(range(8)), "little")
    key1 = int.from_bytes(bytes(range(8, 16)), "little")
    # Sanity: the SipHash-2-4 paper's vector (key 00..0f, message 00..0e).
    assert siphash(2, 4, key0, key1, bytes(range(15))) == 0xA129CA6149BE45E5
    for n in (0, 1, 7, 8, 9, 15, 16, 63):
        print(f"1-3 key 00..0f first {n} bytes of 00 01 02 ..: 0x{siphash(1, 3, key0, key1, bytes(range(n))):016X}")
    for text in (b"", b"a", b"oxt.canonical-path-fingerprint.v1"):
        print(f"1-3 zero keys {text!r}: 0x{siphash(1, 3, 0, 0, text):016X}")
    for n in (0, 1, 7, 8, 15, 63):
        print(f"2-4 key 00..0f first {n} bytes of 00 01 02 ..: 0x{siphash(2, 4, key0, key1, bytes(range(n))):016X}")
