#!/usr/bin/env python3
"""Varied Vek sources for the vekasmzyk benchmark, with x86-64 peers.

A Vek program made of modules the way users write them: equates and
constants, a constant segment with tables and packed texts, a variable
segment, and code that mixes every instruction family the assembler knows
(loads and stores in every addressing mode, arithmetic with and without
carry, logic, shifts and rotates, compares and tests, multiplies and
divides, branches forward and back, subroutine calls with frames, PRINT),
with registers, constants and targets drawn from a seeded generator, so that
no short list of lines repeats.  The x86-64 peer is dspsource's.

  veksource.py LINES VEK_FILE X86_FILE [--seed N]
"""
import argparse
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "dorvak"))
import dspsource  # noqa: E402

ACC = ["AL", "AH"]
ALU = ["ADD", "ADDC", "SUB", "SUBC", "AND", "OR", "XOR", "CMP"]
SHIFTS = ["ASL", "ASR", "LSL", "LSR", "ROL", "ROR"]
BRANCHES = ["BEQ", "BNE", "BCC", "BCS", "BMI", "BPL", "BLT", "BGT", "BGE", "BLE"]


def module(rng, index, count, callee):
    lines = ["\tMODULE m%d" % index,
             "LIMIT%d\tEQU\t%d" % (index, rng.randrange(10, 200)),
             "STEP%d\tCEQU\t%d" % (index, rng.randrange(1, 9)),
             "\t.CONST"]
    tables = rng.randrange(3, 6)
    for t in range(tables):
        lines.append("tab%d_%d\tDC\t%d" % (index, t, rng.randrange(-3000, 3000)))
        lines += ["\tDC\t%d" % rng.randrange(-3000, 3000) for _ in range(rng.randrange(1, 6))]
    lines.append("msg%d\tDC\tP'%s'" % (index, rng.choice(["ready", "done", "level low", "retry"])))
    lines += ["wide%d\tDC\tLWRD H'%X" % (index, rng.randrange(1 << 20)), "\tDC\tHWRD H'%X" % rng.randrange(1 << 20)]
    lines += ["\t.VAR", "count%d\tDS\t1" % index, "buf%d\tDS\t%d" % (index, rng.randrange(4, 16)), "\t.CODE",
              "$f%d:" % index, "\tENTER\t#%d" % rng.randrange(1, 4)]
    label = 0
    body = count - len(lines) - 5
    while body > 0:
        family = rng.randrange(16)
        acc = rng.choice(ACC)
        if family == 0:
            stmt = ["\tLD\t%s,#%d" % (acc, rng.randrange(-100, 400))]
        elif family == 1:
            stmt = ["\tLD\t%s,@tab%d_%d" % (acc, index, rng.randrange(tables)), "\tST\t%s,@count%d" % (acc, index)]
        elif family == 2:
            stmt = ["\tLD\t%s,@(%d,%s)" % (acc, rng.randrange(0, 8), rng.choice(["X", "Y"])),
                    "\tST\t%s,@(%d,Y)" % (acc, rng.randrange(1, 6))]
        elif family == 3:
            stmt = ["\t%s\t%s,#%s" % (rng.choice(ALU), acc, rng.choice([str(rng.randrange(1, 120)),
                                                                       "H'%X" % rng.randrange(1 << 16)]))]
        elif family == 4:
            stmt = ["\t%s\t%s,@buf%d" % (rng.choice(ALU), acc, index)]
        elif family == 5:
            stmt = ["\t%s\t#%d" % (rng.choice(SHIFTS), rng.randrange(1, 4))]
        elif family == 6:
            stmt = ["\tTST\t@count%d" % index]
        elif family == 7:
            label += 1
            stmt = ["\t%s\tL%d_%d" % (rng.choice(BRANCHES), index, label), "\tADD\t%s,#STEP%d" % (acc, index),
                    "L%d_%d:" % (index, label)]
        elif family == 8:
            label += 1
            stmt = ["L%d_%d:" % (index, label), "\tSUB\t%s,#1" % acc,
                    "\tBNE\tL%d_%d" % (index, label)]
        elif family == 9:
            stmt = ["\t%s\t#%d" % (rng.choice(["SMULT", "UMULT"]), rng.randrange(2, 300)),
                    "\t%s\t#%d" % (rng.choice(["SDIV", "UDIV"]), rng.randrange(2, 50))]
        elif family == 10:
            stmt = ["\tLD\tX,#msg%d" % index, "\tPRINT\tX,#3"]
        elif family == 11:
            stmt = ["\tLD\t%s,#LIMIT%d*%d+STEP%d" % (acc, index, rng.randrange(2, 5), index)]
        elif family == 12:
            stmt = ["\tBSR\t@$f%d" % rng.randrange(index + 1)] if index else ["\tNOP"]
        elif family == 13:
            stmt = ["\tLD\tX,#buf%d" % index, "\tLD\t%s,@(%d,X)" % (acc, rng.randrange(4))]
        elif family == 14:
            stmt = ["\tCMP\t%s,#H'%02X" % (acc, rng.randrange(256)), "\tBEQ\t$f%d" % index]
        else:
            stmt = ["\tNOP"]
        lines += stmt
        body -= len(stmt)
    lines += ["\tBSR\t@%s" % callee, "\tLEAVE\t#1", "\tRTS", "\tENDMOD"]
    return lines


def vek_source(lines, modules, seed):
    rng = random.Random(seed)
    text = ["\t.PACK {CONST, VAR}, H'4000", "\t.CPACK {CODE}, H'0100"]
    per = max(60, (lines - len(text)) // modules)
    for m in range(modules):
        text += module(rng, m, per, "$f%d" % ((m + 1) % modules))
    return "\n".join(text) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("lines", type=int)
    parser.add_argument("vek")
    parser.add_argument("x86")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    modules = max(1, args.lines // 2000)
    with open(args.vek, "w") as f:
        f.write(vek_source(args.lines, modules, args.seed))
    with open(args.x86, "w") as f:
        f.write(dspsource.x86_source(args.lines, modules, args.seed))


if __name__ == "__main__":
    main()
