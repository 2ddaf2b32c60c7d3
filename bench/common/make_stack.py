#!/usr/bin/env python3
"""Writes a generated firmware stack of 4 MB (2M words of code) as fw.vpv and
fw.vdv in a folder: code from 0x8000, constants from 0x4000 with the slot
table at index 0x100 (variant, flash geometry, build number).

  make_stack.py FOLDER
"""
import sys

work = sys.argv[1]
code_words = 2 * 1024 * 1024
with open(work + "/fw.vpv", "w", newline="\r\n") as f:
    f.write("// 4 MB of generated code\n")
    f.write("".join("@%06X   %04X\n" % (0x8000 + i, (i * 40503) & 0xFFFF) for i in range(code_words)))
const = [0] * 0x100 + [0xD397, 0x0102, 8, 0x120, 14, 0x121, 15, 0x125, 0, 0]
const += [0] * (0x120 - len(const))
const += [1234, 0, 0, 0, 2, 0, 0, 0, 3] + [(k * 7) & 0xFFFF for k in range(4000)]
with open(work + "/fw.vdv", "w", newline="\r\n") as f:
    f.write("// constants\n")
    f.write("".join("@%04X   %04X\n" % (0x4000 + i, w) for i, w in enumerate(const)))
