#!/usr/bin/env python3
"""Writes a generated firmware stack of 4 MB (2M words of code) as fw.vpv and
fw.vdv in a folder: code from 0x8000, constants from 0x4000 with the slot
table at index 0x100 (variant, flash geometry, build number).

The code is varied the way an assembler's tables are: words of every value
(runs of repeated instructions, zero and erased words among random ones),
upper- and lower-case digits, a blank or a tab between address and word,
listing comments after some words, and holes where no word is defined.  The
same seed gives the same stack.

  make_stack.py FOLDER [SEED]
"""
import random
import sys

work = sys.argv[1]
rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 0x5EED)
code_words = 2 * 1024 * 1024
mnemonics = ["ld", "st", "add", "sub", "and", "or", "xor", "jmp", "call", "ret", "cmp", "bne"]


def code_lines():
    address = 0x8000
    left = code_words
    source_line = 1
    while left:
        # a block of one kind of word, then perhaps a hole
        n = min(left, rng.randint(1, 4096))
        kind = rng.random()
        if kind < 0.05:
            words = [rng.choice((0x0000, 0xFFFF))] * n
        elif kind < 0.15:
            pattern = [rng.getrandbits(16) for _ in range(rng.randint(1, 8))]
            words = [pattern[k % len(pattern)] for k in range(n)]
        else:
            words = [rng.getrandbits(16) for _ in range(n)]
        lower = rng.random() < 0.3
        word_format = "%04x" if lower else "%04X"
        separator = "\t" if rng.random() < 0.2 else "   "
        commented = rng.random() < 0.3
        for w in words:
            line = "@%06X" % address + separator + word_format % w
            if commented and rng.random() < 0.5:
                line += " \t//  [stack.asm:%05d] %s r%d" % (source_line, rng.choice(mnemonics), w & 7)
                source_line += 1
            yield line
            address += 1
        left -= n
        if rng.random() < 0.02:
            address += rng.randint(1, 512)


with open(work + "/fw.vpv", "w", newline="\r\n") as f:
    f.write("// 4 MB of generated code\n")
    f.write("\n".join(code_lines()))
    f.write("\n")
const = [0] * 0x100 + [0xD397, 0x0102, 8, 0x120, 14, 0x121, 15, 0x125, 0, 0]
const += [0] * (0x120 - len(const))
const += [1234, 0, 0, 0, 2, 0, 0, 0, 3] + [rng.getrandbits(16) for _ in range(4000)]
with open(work + "/fw.vdv", "w", newline="\r\n") as f:
    f.write("// constants\n")
    f.write("".join("@%04X   %04X\n" % (0x4000 + i, w) for i, w in enumerate(const)))
