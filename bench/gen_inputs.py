#!/usr/bin/env python3
"""Deterministic benchmark inputs for bench/formats.sh.

  gen_inputs.py binary OLD NEW [MIB]   an old binary and a new one with realistic edits
  gen_inputs.py package FOLDER [COUNT] [MIB]
                                       a flat folder of files for an update package

The same seed always gives the same bytes.
"""
import random
import sys

WORDS = ("update package manifest patch folder product version install file data "
         "window dialog server client config module table value string error").split()


def text_block(rng, size):
    out = bytearray()
    while len(out) < size:
        out += (" ".join(rng.choice(WORDS) for _ in range(12)) + "\n").encode()
    return bytes(out[:size])


def code_block(rng, size):
    # Instruction-like records: a few opcodes with 32-bit operands that grow slowly.
    out = bytearray()
    base = rng.randrange(1 << 24)
    while len(out) < size:
        base += rng.randrange(64)
        out += bytes((0x8b, rng.choice((0x45, 0x4d, 0x55)))) + base.to_bytes(4, "little")
        out += bytes((0xe8,)) + (base * 3 & 0xffffffff).to_bytes(4, "little")
    return bytes(out[:size])


def binary_file(rng, size):
    blocks = []
    total = 0
    while total < size:
        n = min(rng.choice((16, 32, 64, 128)) * 1024, size - total)
        kind = rng.random()
        if kind < 0.25:
            blocks.append(rng.randbytes(n))
        elif kind < 0.6:
            blocks.append(text_block(rng, n))
        else:
            blocks.append(code_block(rng, n))
        total += n
    return b"".join(blocks)


def edited(rng, old):
    # Edits about every 256 KiB: changed operands, inserted and deleted runs.
    out = bytearray()
    pos = 0
    while pos < len(old):
        step = rng.randrange(128 * 1024, 384 * 1024)
        chunk = bytearray(old[pos:pos + step])
        for _ in range(rng.randrange(20)):
            at = rng.randrange(max(1, len(chunk) - 4))
            chunk[at] = (chunk[at] + rng.randrange(1, 8)) & 0xff
        out += chunk
        pos += step
        kind = rng.random()
        if kind < 0.4:
            out += rng.randbytes(rng.randrange(100, 4000))
        elif kind < 0.7:
            pos += rng.randrange(100, 4000)
    return bytes(out)


def main():
    rng = random.Random(20240611)
    if sys.argv[1] == "binary":
        size = int(sys.argv[4]) if len(sys.argv) > 4 else 64
        old = binary_file(rng, size << 20)
        with open(sys.argv[2], "wb") as f:
            f.write(old)
        with open(sys.argv[3], "wb") as f:
            f.write(edited(rng, old))
    elif sys.argv[1] == "package":
        folder = sys.argv[2]
        count = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
        total = (int(sys.argv[4]) if len(sys.argv) > 4 else 300) << 20
        weights = [rng.lognormvariate(0, 1.5) for _ in range(count)]
        scale = total / sum(weights)
        for i, w in enumerate(weights):
            size = max(1, int(w * scale))
            kind = rng.random()
            if kind < 0.35:
                data = rng.randbytes(size)
            elif kind < 0.7:
                data = text_block(rng, size)
            else:
                data = binary_file(rng, size)
            with open(f"{folder}/file{i:04d}.bin", "wb") as f:
                f.write(data)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
