#!/usr/bin/env python3
"""Assembly speed of dorasm2 -c beside GNU as.

For each line count, generates a varied DSP source (every statement family,
macros and constants inside expressions, data with initialisers, one module
for every 2,000 lines; see dspsource.py) and an x86-64 source of the same
kind and number of lines, runs dorasm2 -k2 -c and GNU as alternately for
several rounds and prints the best and median lines per second of each, the
median and best ratio and each one's peak memory; then the share of
preprocessing alone (dorasm2 -Po), and the run with a source listing (-Fl
beside GNU as -al).

  bench/dorvak/asm_speed.py [--build build] [--lines 50000 200000 1000000] [--rounds 7] [--seed 1]
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "common"))
sys.path.insert(0, HERE)
import alternate  # noqa: E402
import dspsource  # noqa: E402

LINES_PER_MODULE = 2000


def write_sources(folder, lines, seed):
    modules = max(1, lines // LINES_PER_MODULE)
    dsp = os.path.join(folder, "bench.asm")
    with open(dsp, "w") as f:
        f.write(dspsource.dsp_source(lines, modules, seed))
    x86 = os.path.join(folder, "bench.s")
    with open(x86, "w") as f:
        f.write(dspsource.x86_source(lines, modules, seed))
    return dsp, x86


def count_lines(path):
    with open(path, "rb") as f:
        return sum(1 for _ in f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--lines", type=int, nargs="+", default=[50000, 200000, 1000000])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    dorasm2 = os.path.join(os.path.abspath(args.build), "stage", "bin", "dorasm2")
    gas = shutil.which("as")
    if not os.path.exists(dorasm2):
        raise SystemExit("dorasm2 not built: %s" % dorasm2)
    if not gas:
        raise SystemExit("GNU as not found")
    for lines in args.lines:
        with tempfile.TemporaryDirectory() as folder:
            dsp, x86 = write_sources(folder, lines, args.seed)
            dsp_lines, x86_lines = count_lines(dsp), count_lines(x86)
            print("--- %d lines" % lines)
            peer = [gas, "--64", "-o", os.path.join(folder, "bench.o"), x86]
            alternate.compare("dorasm2 -c", [dorasm2, "-k2", "-c", dsp], dsp_lines, "GNU as", peer, x86_lines,
                              folder, args.rounds)
            print("object file           %d bytes" % os.path.getsize(os.path.join(folder, "bench.dobj")))
            # The preprocessing share of the dorasm2 figure (tokenizer and
            # preprocessor), against the same peer.
            alternate.compare("dorasm2 -Po", [dorasm2, "-k2", "-Po", "-c", dsp], dsp_lines, "GNU as", peer,
                              x86_lines, folder, max(3, args.rounds // 2))
            # With a source listing beside the object file; GNU as writes its
            # own (-al).  The listing is written as the assembly goes, so its
            # memory stays near that of -c alone.
            alternate.compare("dorasm2 -c -Fl", [dorasm2, "-k2", "-c", "-Fl", dsp], dsp_lines, "GNU as -al",
                              [gas, "--64", "-al=" + os.path.join(folder, "bench.lst"), "-o",
                               os.path.join(folder, "bench.o"), x86], x86_lines, folder, max(3, args.rounds // 2))


if __name__ == "__main__":
    main()
