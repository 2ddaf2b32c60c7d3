#!/usr/bin/env python3
"""Times a program beside its peer, run for run in turn.

A single run of each on a shared machine says little (runs of one program
spread by a factor of two); the two are run alternately for several rounds,
so that both see the same load, and the best and the median of the rounds are
printed: wall time, lines per second, the ratio of the rates (above 1: the
program is faster) and each one's peak memory.

As a module: compare(...).  From the command line:

  alternate.py --rounds 7 --name vekasmzyk --lines 200000 --peer-lines 200000 \
      --cwd DIR -- PROGRAM ARGS... --peer-- PEER ARGS...
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(cmd, cwd, reported=False):
    """Wall time in seconds of one run; with reported, the time the program
    itself printed as the last word but one of its output ("... in 0.25 s"),
    for a program whose start-up is not part of what is timed."""
    start = time.perf_counter()
    result = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE if reported else subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.stderr.write(result.stderr.decode(errors="replace")[-2000:])
        raise SystemExit("%s failed with status %d" % (cmd[0], result.returncode))
    if reported:
        return float(result.stdout.split()[-2])
    return elapsed


def peak_memory(cmd, cwd):
    """Peak memory in KiB of a run of its own (GNU time), or None."""
    if not os.path.exists("/usr/bin/time"):
        return None
    with tempfile.NamedTemporaryFile("r") as figure:
        subprocess.run(["/usr/bin/time", "-o", figure.name, "-f", "%M"] + cmd, cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return int(figure.read().split()[-1])
        except (ValueError, IndexError):
            return None


def mib(kib):
    return "n/a" if kib is None else "%.1f MiB" % (kib / 1024.0)


def compare(name, cmd, lines, peer_name, peer_cmd, peer_lines, cwd, rounds, reported=False):
    """Runs cmd and peer_cmd alternately; prints and returns the figures.
    With reported, cmd's times are the ones it prints (see run_once)."""
    times, peer_times, ratios = [], [], []
    for _ in range(rounds):
        t = run_once(cmd, cwd, reported)
        pt = run_once(peer_cmd, cwd)
        times.append(t)
        peer_times.append(pt)
        ratios.append((lines / t) / (peer_lines / pt))
    peak, peer_peak = peak_memory(cmd, cwd), peak_memory(peer_cmd, cwd)
    width = max(len(name), len(peer_name))
    for label, n, ts in ((name, lines, times), (peer_name, peer_lines, peer_times)):
        best, median = min(ts), statistics.median(ts)
        print("%-*s %8d lines  best %.3f s (%10.0f lines/s)  median %.3f s (%10.0f lines/s)"
              % (width, label, n, best, n / best, median, n / median))
    print("%-*s median %.2f  best %.2f  (lines per second, %s / %s, %d alternating rounds)"
          % (width, "ratio", statistics.median(ratios), max(ratios), name, peer_name, rounds))
    print("%-*s %s %s, %s %s" % (width, "peak memory", name, mib(peak), peer_name, mib(peer_peak)))
    return {"ratio_median": statistics.median(ratios), "ratio_best": max(ratios), "peak": peak,
            "peer_peak": peer_peak, "median": statistics.median(times), "peer_median": statistics.median(peer_times)}


def main():
    argv = sys.argv[1:]
    if "--" not in argv or "--peer--" not in argv:
        raise SystemExit(__doc__)
    options = argv[:argv.index("--")]
    cmd = argv[argv.index("--") + 1:argv.index("--peer--")]
    peer_cmd = argv[argv.index("--peer--") + 1:]
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--name", default="program")
    parser.add_argument("--peer-name", default="GNU as")
    parser.add_argument("--lines", type=int, required=True)
    parser.add_argument("--peer-lines", type=int, required=True)
    parser.add_argument("--cwd", default=".")
    args = parser.parse_args(options)
    compare(args.name, cmd, args.lines, args.peer_name, peer_cmd, args.peer_lines, args.cwd, args.rounds)


if __name__ == "__main__":
    main()
