#!/usr/bin/env python3
"""Deterministic benchmark inputs for bench/formats.sh.

  gen_inputs.py binary OLD NEW [MIB]   an old binary and a new one with realistic edits
  gen_inputs.py package FOLDER [COUNT] [MIB]
                                       a flat folder of files for an update package
  gen_inputs.py product OLD NEW [MIB]  two versions of a product folder: files of 400, 200 and
                                       100 MiB (scaled with MIB, default 1024) and 297 small
                                       ones; the new version changes about 5 % of the bytes of
                                       30 files and adds 10
  gen_inputs.py large OLD NEW [MIB]    one large file (default 256 MiB) and a new version of the
                                       same size with 2 % of its bytes changed and a 4 MiB
                                       insertion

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


def big_file(rng, size):
    # Fast to make at hundreds of MiB: fresh blocks of code and noise, with earlier blocks
    # repeated (as resources and tables repeat in real programs).
    blocks = []
    total = 0
    while total < size:
        n = min(1 << 20, size - total)
        kind = rng.random()
        if kind < 0.3 and blocks:
            blocks.append(blocks[rng.randrange(len(blocks))][:n])
        elif kind < 0.6:
            blocks.append(rng.randbytes(n))
        else:
            blocks.append(code_block(rng, n))
        total += len(blocks[-1])
    return b"".join(blocks)[:size]


def changed(rng, old, share):
    # About `share` of the bytes changed: runs of changed bytes, a few insertions and deletions.
    out = bytearray(old)
    target = int(len(old) * share)
    done = 0
    while done < target:
        n = rng.randrange(64, 4096)
        at = rng.randrange(max(1, len(out) - n))
        kind = rng.random()
        if kind < 0.8:
            out[at:at + n] = rng.randbytes(n)
        elif kind < 0.9:
            out[at:at] = rng.randbytes(n)
        else:
            del out[at:at + n]
        done += n
    return bytes(out)


def product(rng, old_dir, new_dir, mib):
    import os
    scale = mib / 1024
    sizes = [int(400 * scale) << 20, int(200 * scale) << 20, int(100 * scale) << 20]
    small_total = (mib << 20) - sum(sizes)
    weights = [rng.lognormvariate(0, 1.2) for _ in range(297)]
    sizes += [max(1, int(w * small_total / sum(weights))) for w in weights]
    # Flat, as update packages are: the updater's unpacking creates no folders.
    os.makedirs(old_dir, exist_ok=True)
    os.makedirs(new_dir, exist_ok=True)
    changed_files = set(rng.sample(range(len(sizes)), 27)) | {0, 1, 2}
    for i, size in enumerate(sizes):
        name = f"large{i}.dat" if i < 3 else f"file{i:03d}.bin"
        data = big_file(rng, size) if i < 3 else binary_file(rng, size)
        with open(f"{old_dir}/{name}", "wb") as f:
            f.write(data)
        if i in changed_files:
            data = changed(rng, data, 0.05)
        with open(f"{new_dir}/{name}", "wb") as f:
            f.write(data)
    for i in range(10):
        with open(f"{new_dir}/added{i}.bin", "wb") as f:
            f.write(binary_file(rng, rng.randrange(10000, 2000000)))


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
    elif sys.argv[1] == "large":
        size = (int(sys.argv[4]) if len(sys.argv) > 4 else 256) << 20
        old = big_file(rng, size)
        new = bytearray(changed(rng, old, 0.02))
        at = rng.randrange(len(new))
        new[at:at] = rng.randbytes(4 << 20)
        with open(sys.argv[2], "wb") as f:
            f.write(old)
        with open(sys.argv[3], "wb") as f:
            f.write(new[:size])  # the same size, so that the whole-file method takes it at once
    elif sys.argv[1] == "product":
        product(rng, sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 1024)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
