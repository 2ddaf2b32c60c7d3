#!/usr/bin/env python3
"""Link speed of dorasm2 beside GNU ld.

For each line count, generates 100 varied DSP modules with that many lines
in all (every statement family, macros and constants, data with
initialisers; each module calls the next and reads variables of its own, so
that every link resolves symbols across modules, places code and data and
removes prefixes; see dspsource.py), and 100 x86-64 sources of the same
kind and line count.  Both sets are assembled once (dorasm2 -c, GNU as);
then the link alone is timed, without and with a map: dorasm2 with the 100
objects (and a one-line main source, since dorasm2 links only after
assembling) against GNU ld with the 100 objects (and -Map), alternately for
several rounds.  Prints the best and median time of each, the median and
best ratio, the peak memories, and the time per line beside that of the
first size.

  bench/dorvak/link_speed.py [--build build] [--modules 100] [--lines 200000 1000000] [--rounds 7]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "common"))
sys.path.insert(0, HERE)
import alternate  # noqa: E402
import dspsource  # noqa: E402
import random  # noqa: E402

# Code groups of 64k words, each in an address space of its own, so that a
# million lines (and their prefix words) fit; one data group.
CODE_GROUPS = 24
GROUPS = "".join(".defgroup PM%d 0x0000 0xFFFF 32 PM%d;\n" % (i, i) for i in range(CODE_GROUPS)) + \
    ".defgroup DM1_RAM 0x0000 0xFFFF 24 DM1;\n"
DEFAULTS = ".defsegment CODE 5 %s;\n.defsegment DATA1 5 DM1_RAM;\n" % " ".join(
    "PM%d" % i for i in range(CODE_GROUPS))


def write_sources(folder, modules, lines, seed):
    per = lines // modules
    rng = random.Random(seed)
    dsp, x86 = [], []
    for m in range(modules):
        callee = "$f%d" % ((m + 1) % modules)
        name = os.path.join(folder, "m%d.asm" % m)
        with open(name, "w") as f:
            f.write("#define SCALE(g) ((g) << 2)\n.define HALF(x) ((x) >> 1)\n")
            f.write("\n".join(dspsource.dsp_module(rng, m, per - 2, callee)) + "\n")
        dsp.append(name)
        name = os.path.join(folder, "x%d.s" % m)
        with open(name, "w") as f:
            prelude = dspsource.x86_prelude() + (["\t.globl _start", "_start:"] if m == 0 else [])
            body = dspsource.x86_module(rng, m, per - len(prelude), "f%d" % ((m + 1) % modules))
            f.write("\n".join(prelude + body) + "\n")
        x86.append(name)
    return dsp, x86


def run(cmd, cwd):
    result = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        sys.stderr.write(result.stdout.decode(errors="replace")[-3000:])
        raise SystemExit("%s failed with status %d" % (cmd[0], result.returncode))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--modules", type=int, default=100)
    parser.add_argument("--lines", type=int, nargs="+", default=[200000, 1000000])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    dorasm2 = os.path.join(os.path.abspath(args.build), "stage", "bin", "dorasm2")
    gas, ld = shutil.which("as"), shutil.which("ld")
    if not os.path.exists(dorasm2):
        raise SystemExit("dorasm2 not built: %s" % dorasm2)
    if not gas or not ld:
        raise SystemExit("GNU as and ld are needed")
    first_per_line = {}
    for lines in args.lines:
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "groups.asm"), "w") as f:
                f.write(GROUPS)
            with open(os.path.join(folder, "defaults.asm"), "w") as f:
                f.write(DEFAULTS)
            with open(os.path.join(folder, "main.asm"), "w") as f:
                f.write(".module $main;\n.codesegment CODE;\n  call $f0;\n.endmodule;\n")
            dsp, x86 = write_sources(folder, args.modules, lines, args.seed)
            common = [dorasm2, "-k2", "-Fg", "groups.asm", "-Fd", "defaults.asm"]
            run(common + ["-c"] + [os.path.basename(s) for s in dsp], folder)
            for s in x86:
                run([gas, "--64", "-o", s[:-2] + ".o", s], folder)
            objects = ["m%d.dobj" % m for m in range(args.modules)]
            peer_objects = ["x%d.o" % m for m in range(args.modules)]
            for mapped in (False, True):
                label = "%d modules, %d lines%s" % (args.modules, lines, ", with a map" if mapped else "")
                print("--- " + label)
                cmd = common + (["-Fm"] if mapped else []) + ["-Fe", "bench.dlo", "main.asm"] + objects
                peer = [ld, "-o", "bench.out"] + (["-Map=bench.map"] if mapped else []) + peer_objects
                figures = alternate.compare("dorasm2 link", cmd, lines, "GNU ld", peer, lines, folder, args.rounds)
                print("linker output         %d bytes%s" % (
                    os.path.getsize(os.path.join(folder, "bench.dlo")),
                    ", map %d bytes" % os.path.getsize(os.path.join(folder, "bench.dmap")) if mapped else ""))
                per_line = figures["median"] / lines
                first = first_per_line.setdefault(mapped, (lines, per_line))
                if first[0] != lines:
                    print("time per line         %.2f of that at %d lines" % (per_line / first[1], first[0]))


if __name__ == "__main__":
    main()
