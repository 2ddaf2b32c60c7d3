#!/usr/bin/env python3
"""Assembly speed of dorasm2 -c beside GNU as.

Generates a DSP source of 200,000 statements and an x86-64 source of the
same line count, assembles both in the same run, and prints lines per
second for each, their ratio and dorasm2's peak memory.

  bench/dorvak/asm_speed.py [--build build] [--lines 200000]
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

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


def timed(cmd, cwd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    result = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        sys.stdout.write(result.stdout.decode(errors="replace")[-2000:])
        raise SystemExit("%s failed with status %d" % (cmd[0], result.returncode))
    return elapsed, after.ru_maxrss, before.ru_maxrss


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--lines", type=int, default=200000)
    args = parser.parse_args()
    dorasm2 = os.path.join(os.path.abspath(args.build), "stage", "bin", "dorasm2")
    gas = shutil.which("as")
    if not os.path.exists(dorasm2):
        raise SystemExit("dorasm2 not built: %s" % dorasm2)
    if not gas:
        raise SystemExit("GNU as not found")
    with tempfile.TemporaryDirectory() as folder:
        dsp, x86 = write_sources(folder, args.lines)
        dsp_lines, x86_lines = count_lines(dsp), count_lines(x86)
        # dorasm2 runs first and alone, so that the children's peak memory is its own.
        dsp_time, dsp_peak, _ = timed([dorasm2, "-c", dsp], folder)
        object_size = os.path.getsize(os.path.join(folder, "bench.dobj"))
        gas_time, _, _ = timed([gas, "--64", "-o", os.path.join(folder, "bench.o"), x86], folder)
        # The preprocessing share of the dorasm2 figure (tokenizer and preprocessor).
        pp_time, _, _ = timed([dorasm2, "-Po", "-c", dsp], folder)
        dsp_rate = dsp_lines / dsp_time
        gas_rate = x86_lines / gas_time
        print("source lines          dorasm2 %d, GNU as %d" % (dsp_lines, x86_lines))
        print("dorasm2 -c            %.3f s  %12.0f lines/s" % (dsp_time, dsp_rate))
        print("  of which -Po        %.3f s  (preprocessing only)" % pp_time)
        print("GNU as (x86-64)       %.3f s  %12.0f lines/s" % (gas_time, gas_rate))
        print("ratio dorasm2 / as    %.2f" % (dsp_rate / gas_rate))
        print("dorasm2 peak memory   %.1f MiB" % (dsp_peak / 1024.0))
        print("object file           %d bytes" % object_size)


if __name__ == "__main__":
    main()
