#!/usr/bin/env python3
"""Assembly speed of dorasm2 -c beside GNU as.

For each line count, generates a DSP source and an x86-64 source of the same
number of lines, runs dorasm2 -c and GNU as alternately for several rounds
and prints the best and median lines per second of each, the median and best
ratio and each one's peak memory; then the share of preprocessing alone
(dorasm2 -Po), and the run with a source listing (-Fl beside GNU as -al).

  bench/dorvak/asm_speed.py [--build build] [--lines 50000 200000 1000000] [--rounds 7]
"""
import argparse
import os
import shutil
import sys
import tempfile

DSP_STATEMENTS = [
    "r1 = r2 + r3;",
    "r1 = r1 + r2, r0 = M[I0, M1];",
    "if nz r4 = r5 - r6;",
    "r3 = 0x12345;",
    "rMAC = rMAC + r1 * r2 (ss);",
    "r2 = r3 lshift 4;",
    "r0 = M[r1 + 2];",
    "M[r1] = r2 + r3;",
    "r5 = r4 * 0.25 (frac);",
    "r1 = &buffer;",
]
X86_STATEMENTS = [
    "addq %rbx, %rax",
    "movq 8(%rsi), %rdx",
    "subq $5, %rcx",
    "movl $0x12345, %eax",
    "imulq %rdx, %rax",
    "shlq $4, %rbx",
    "movq 16(%rdi), %r8",
    "addq %r9, (%rdi)",
    "xorq %r10, %r11",
    "leaq buffer(%rip), %rsi",
]


def write_sources(folder, lines):
    dsp = os.path.join(folder, "bench.asm")
    with open(dsp, "w") as f:
        f.write(".module $bench;\n.segment DATA1;\n.var buffer[16];\n.codesegment CODE;\n")
        body = lines - 5
        for i in range(body):
            if i % 1000 == 0:
                f.write("lbl%d:\n" % i)
            else:
                f.write("  %s\n" % DSP_STATEMENTS[i % len(DSP_STATEMENTS)])
        f.write(".endmodule;\n")
    x86 = os.path.join(folder, "bench.s")
    with open(x86, "w") as f:
        f.write("\t.data\nbuffer:\t.zero 64\n\t.text\n")
        body = lines - 3
        for i in range(body):
            if i % 1000 == 0:
                f.write("lbl%d:\n" % i)
            else:
                f.write("\t%s\n" % X86_STATEMENTS[i % len(X86_STATEMENTS)])
    return dsp, x86


def count_lines(path):
    with open(path, "rb") as f:
        return sum(1 for _ in f)


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    sys.path.insert(0, os.path.join(root, "bench", "common"))
    import alternate

    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--lines", type=int, nargs="+", default=[50000, 200000, 1000000])
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    dorasm2 = os.path.join(os.path.abspath(args.build), "stage", "bin", "dorasm2")
    gas = shutil.which("as")
    if not os.path.exists(dorasm2):
        raise SystemExit("dorasm2 not built: %s" % dorasm2)
    if not gas:
        raise SystemExit("GNU as not found")
    for lines in args.lines:
        with tempfile.TemporaryDirectory() as folder:
            dsp, x86 = write_sources(folder, lines)
            dsp_lines, x86_lines = count_lines(dsp), count_lines(x86)
            print("--- %d lines" % lines)
            alternate.compare("dorasm2 -c", [dorasm2, "-c", dsp], dsp_lines, "GNU as",
                              [gas, "--64", "-o", os.path.join(folder, "bench.o"), x86], x86_lines, folder,
                              args.rounds)
            print("object file           %d bytes" % os.path.getsize(os.path.join(folder, "bench.dobj")))
            # The preprocessing share of the dorasm2 figure (tokenizer and
            # preprocessor), against the same peer.
            alternate.compare("dorasm2 -Po", [dorasm2, "-Po", "-c", dsp], dsp_lines, "GNU as",
                              [gas, "--64", "-o", os.path.join(folder, "bench.o"), x86], x86_lines, folder,
                              max(3, args.rounds // 2))
            # With a source listing beside the object file; GNU as writes its
            # own (-al).  The listing is written as the assembly goes, so its
            # memory stays near that of -c alone.
            alternate.compare("dorasm2 -c -Fl", [dorasm2, "-c", "-Fl", dsp], dsp_lines, "GNU as -al",
                              [gas, "--64", "-al=" + os.path.join(folder, "bench.lst"), "-o",
                               os.path.join(folder, "bench.o"), x86], x86_lines, folder, max(3, args.rounds // 2))


if __name__ == "__main__":
    main()
