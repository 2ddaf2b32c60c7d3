#!/usr/bin/env python3
"""Link speed of dorasm2 beside GNU ld.

Generates 100 DSP modules with 200,000 statements in all (each module calls
the next and reads a variable of its own, so that every link resolves
symbols across modules, places code and data and removes prefixes), and 100
x86-64 sources of the same line count.  Both sets are assembled once (dorasm2
-c, GNU as); then the link alone is timed: dorasm2 with the 100 objects (and
a one-line main source, since dorasm2 links only after assembling) against
GNU ld with the 100 objects, alternately for several rounds.  Prints the best
and median time of each and the median and best ratio.

  bench/dorvak/link_speed.py [--build build] [--modules 100] [--statements 200000] [--rounds 7]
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
from asm_speed import DSP_STATEMENTS, X86_STATEMENTS  # noqa: E402

# Eight code groups of 64k words, each in an address space of its own, so
# that 200,000 statements (and their prefix words) fit; one data group.
GROUPS = "".join(".defgroup PM%d 0x0000 0xFFFF 32 PM%d;\n" % (i, i) for i in range(8)) + \
    ".defgroup DM1_RAM 0x0000 0x7FFF 24 DM1;\n"
DEFAULTS = ".defsegment CODE 5 PM0 PM1 PM2 PM3 PM4 PM5 PM6 PM7;\n.defsegment DATA1 5 DM1_RAM;\n"


def write_sources(folder, modules, statements):
    per = statements // modules
    dsp, x86 = [], []
    for m in range(modules):
        nxt = (m + 1) % modules
        name = os.path.join(folder, "m%d.asm" % m)
        with open(name, "w") as f:
            f.write(".module $m%d;\n.segment DATA1;\n.var buffer[16];\n.codesegment CODE;\n$f%d:\n" % (m, m))
            for i in range(per - 2):
                f.write("  %s\n" % DSP_STATEMENTS[i % len(DSP_STATEMENTS)])
            f.write("  call $f%d;\n  rts;\n.endmodule;\n" % nxt)
        dsp.append(name)
        name = os.path.join(folder, "x%d.s" % m)
        with open(name, "w") as f:
            f.write("\t.data\nbuffer%d:\t.zero 64\n\t.text\n\t.globl f%d\nf%d:\n" % (m, m, m))
            if m == 0:
                f.write("\t.globl _start\n_start:\n")
            for i in range(per - 2):
                f.write("\t%s\n" % X86_STATEMENTS[i % len(X86_STATEMENTS)].replace("buffer", "buffer%d" % m))
            f.write("\tcall f%d\n\tret\n" % nxt)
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
    parser.add_argument("--statements", type=int, default=200000)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    dorasm2 = os.path.join(os.path.abspath(args.build), "stage", "bin", "dorasm2")
    gas, ld = shutil.which("as"), shutil.which("ld")
    if not os.path.exists(dorasm2):
        raise SystemExit("dorasm2 not built: %s" % dorasm2)
    if not gas or not ld:
        raise SystemExit("GNU as and ld are needed")
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "groups.asm"), "w") as f:
            f.write(GROUPS)
        with open(os.path.join(folder, "defaults.asm"), "w") as f:
            f.write(DEFAULTS)
        with open(os.path.join(folder, "main.asm"), "w") as f:
            f.write(".module $main;\n.codesegment CODE;\n  call $f0;\n.endmodule;\n")
        dsp, x86 = write_sources(folder, args.modules, args.statements)
        common = [dorasm2, "-Fg", "groups.asm", "-Fd", "defaults.asm"]
        run(common + ["-c"] + [os.path.basename(s) for s in dsp], folder)
        for s in x86:
            run([gas, "--64", "-o", s[:-2] + ".o", s], folder)
        objects = ["m%d.dobj" % m for m in range(args.modules)]
        peer_objects = ["x%d.o" % m for m in range(args.modules)]
        print("--- %d modules, %d statements" % (args.modules, args.statements))
        alternate.compare("dorasm2 link", common + ["-Fe", "bench.dlo", "main.asm"] + objects, args.statements,
                          "GNU ld", [ld, "-o", "bench.out"] + peer_objects, args.statements, folder, args.rounds)
        print("linker output         %d bytes" % os.path.getsize(os.path.join(folder, "bench.dlo")))


if __name__ == "__main__":
    main()
