#!/usr/bin/env python3
"""Writes cases.txt, the table tests/bignum_test.cpp holds tests/bignum.h to:
operands and the results Python's integers give for them. Run once; the seed
is fixed, so running it again writes the same table.

One case a line: an operation, its operands, its results. Numbers are
little-endian hexadecimal (two digits a byte, "00" for zero); shift counts
and the text of "dec" are decimal.
"""
import random
import sys

P = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
B = 2**32
LIMBS = [0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF]


def le(x):
    return x.to_bytes(max(1, (x.bit_length() + 7) // 8), "little").hex()


def number(rng):
    """Random values and the shapes that turn carries and borrows."""
    kind = rng.randrange(7)
    bits = rng.choice([1, 31, 32, 33, 63, 64, 65, 96, 128, 255, 256, 257, 320, 512, 513])
    if kind == 0:
        return rng.getrandbits(bits)
    if kind == 1:
        return 2**bits - 1
    if kind == 2:
        return 2**bits
    if kind == 3:
        return sum(rng.choice(LIMBS) << (32 * i) for i in range(rng.randrange(1, 12)))
    if kind == 4:
        return rng.choice([0, 1, 2, 19, B - 1, B, B + 1, P, L, P - 1, L - 1, P * L])
    if kind == 5:
        return rng.getrandbits(rng.randrange(1, 600))
    return rng.getrandbits(32)


def limbs(x):
    out = []
    while x:
        out.append(x % B)
        x //= B
    return out


def division_paths(a, b):
    """Which branches of a limb-by-limb long division (Knuth's algorithm D,
    as in bignum.h) dividing a by b takes: the estimate reaching the base,
    the estimate lowered, the add-back."""
    paths = set()
    if b < B or a < b:
        return paths
    s = 32 - limbs(b)[-1].bit_length()
    v, u = limbs(b << s), limbs(a << s)
    u += [0] * (len(limbs(a)) + 1 - len(u))
    n, m = len(v), len(limbs(a)) - len(v)
    for j in range(m, -1, -1):
        top = u[j + n] * B + u[j + n - 1]
        q, r = divmod(top, v[n - 1])
        if q >= B:
            paths.add("base" if q == B else "past base")
        lowered = 0
        while q >= B or q * v[n - 2] > r * B + u[j + n - 2]:
            lowered += 1
            paths.add("lowered" if lowered == 1 else "lowered twice")
            q -= 1
            r += v[n - 1]
            if r >= B:
                break
        window = sum(x << (32 * i) for i, x in enumerate(u[j:j + n + 1]))
        vv = sum(x << (32 * i) for i, x in enumerate(v))
        rest = window - q * vv
        if rest < 0:
            paths.add("add-back")
            q -= 1
            rest += vv
        u[j:j + n + 1] = (limbs(rest) + [0] * (n + 1))[: n + 1]
    return paths


def division_cases(rng):
    """Random divisions, then divisions found to take each branch."""
    cases = []
    for _ in range(60):
        a, b = number(rng), number(rng) or 1
        if rng.randrange(3) == 0:
            a, b = a * b + rng.randrange(b), b  # an exact quotient and a small remainder
        cases.append((a, b))
    wanted = {"base": 4, "past base": 4, "lowered": 4, "lowered twice": 4, "add-back": 4}
    while any(wanted.values()):
        n = rng.randrange(2, 6)
        b = sum(rng.choice(LIMBS + [rng.getrandbits(32)]) << (32 * i) for i in range(n))
        a = sum(rng.choice(LIMBS + [rng.getrandbits(32)]) << (32 * i)
                for i in range(n + rng.randrange(0, 4)))
        if b < B or a < b:
            continue
        hit = [p for p in division_paths(a, b) if wanted[p]]
        if hit:
            for p in hit:
                wanted[p] -= 1
            cases.append((a, b))
    return cases


def main():
    rng = random.Random(20261225)
    lines = []
    for _ in range(30):
        a, b = number(rng), number(rng)
        lines.append(f"add {le(a)} {le(b)} {le(a + b)}")
        a, b = max(a, b), min(a, b)
        lines.append(f"sub {le(a)} {le(b)} {le(a - b)}")
        a, b = number(rng), number(rng)
        lines.append(f"mul {le(a)} {le(b)} {le(a * b)}")
        a, b = number(rng), number(rng)
        if rng.randrange(4) == 0:
            b = a
        lines.append(f"cmp {le(a)} {le(b)} {(a > b) - (a < b)}")
    for a, b in division_cases(rng):
        lines.append(f"divmod {le(a)} {le(b)} {le(a // b)} {le(a % b)}")
    for _ in range(20):
        a, k = number(rng), rng.choice([0, 1, 5, 31, 32, 33, 64, 100, 255, 300])
        lines.append(f"shl {le(a)} {k} {le(a << k)}")
        lines.append(f"shr {le(a)} {k} {le(a >> k)}")
    for _ in range(8):
        a = number(rng)
        lines.append(f"dec {a} {le(a)}")
    lines.append(f"dec 000123 {le(123)}")
    moduli = [P, L, 1, 2, 97, B - 5, 2**127 - 1]
    for m in moduli:
        for _ in range(3):
            a, e = number(rng), number(rng)
            lines.append(f"powmod {le(a)} {le(e)} {le(m)} {le(pow(a, e, m))}")
            while a % m == 0 and m > 1:
                a = number(rng)
            lines.append(f"invmod {le(a)} {le(m)} {le(pow(a, -1, m))}")
    lines.append(f"invmod {le(6)} {le(35)} {le(pow(6, -1, 35))}")  # a composite modulus
    with open(sys.argv[1] if len(sys.argv) > 1 else "cases.txt", "w") as out:
        out.write("# Written by make_cases.py; do not edit.\n")
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
