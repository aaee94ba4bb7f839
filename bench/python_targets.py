#!/usr/bin/python3
"""The Python package against the programs: time of a call into a result object against the
program writing to /dev/null at the same thread count (runs interleaved, medians), the bytes a
result object takes, the time of to_dataframe, and how soon Ctrl-C ends a running call.

Run with the system's Python 3 against a build tree (default: build/ of this checkout):

    /usr/bin/python3 bench/python_targets.py [--build build] [--repeat 5]

Prints one markdown row per measurement. One-thread runs are pinned to one CPU, the program's
with taskset and the call's by this process's affinity.
"""

import _thread
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(os.path.dirname(ROOT), "shared", "data")


def program_seconds(bindir, argv, threads, cpu, cwd):
    env = dict(os.environ, ORX_THREADS=str(threads),
               PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
    pin = ["taskset", "-c", str(cpu)] if threads == 1 else []
    start = time.perf_counter()
    subprocess.run(pin + [os.path.join(bindir, argv[0])] + argv[1:], env=env, cwd=cwd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def call_seconds(call, threads, cpu):
    allowed = os.sched_getaffinity(0)
    if threads == 1:
        os.sched_setaffinity(0, {cpu})
    try:
        start = time.perf_counter()
        result = call(threads)
        return time.perf_counter() - start, result
    finally:
        os.sched_setaffinity(0, allowed)


def result_bytes(result):
    if hasattr(result, "items"):
        member_arrays = [result.items]
        row_arrays = [result.support, result.offsets]
    else:
        member_arrays = [result.x, result.y]
        row_arrays = [result.x_offsets, result.y_offsets]
    members = sum(len(a) for a in member_arrays)
    member_bytes = sum(a.nbytes for a in member_arrays)
    row_bytes = sum(a.nbytes for a in row_arrays)
    return members, member_bytes, row_bytes


def interrupt_latency(call):
    """Seconds from the interrupt to KeyboardInterrupt reaching the caller, for a long call."""
    fired = []

    def fire():
        fired.append(time.perf_counter())
        _thread.interrupt_main()

    timer = threading.Timer(0.3, fire)
    timer.start()
    try:
        call()
    except KeyboardInterrupt:
        caught = time.perf_counter()
    else:
        timer.join()
        return None
    timer.join()
    return caught - fired[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--threads", default="1,15")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(os.path.abspath(args.build), "python"))
    import bicliques

    bindir = os.path.join(os.path.abspath(args.build), "bin")
    chess = os.path.join(DATA, "chess.dat")
    euall = os.path.join(DATA, "euall.rows")
    cpu = max(os.sched_getaffinity(0))
    thread_counts = [int(t) for t in args.threads.split(",")]
    cases = [
        ("closed_itemsets chess 1300", ["ORXnew", chess, "0", "1300", "1", "/dev/null"],
         lambda t: bicliques.closed_itemsets(chess, 1300, threads=t)),
        ("maximal_bicliques euall 1 1", ["bicdriver", euall, "0", "1", "1", "/dev/null"],
         lambda t: bicliques.maximal_bicliques(euall, 1, 1, threads=t)),
    ]
    print("| case | threads | program (s) | call (s) | call / program |")
    print("|---|---|---|---|---|")
    sizes = {}
    with tempfile.TemporaryDirectory() as cwd:
        for name, argv, call in cases:
            for threads in thread_counts:
                program, python = [], []
                for _ in range(args.repeat):
                    program.append(program_seconds(bindir, argv, threads, cpu, cwd))
                    seconds, result = call_seconds(call, threads, cpu)
                    python.append(seconds)
                    sizes[name] = (len(result),) + result_bytes(result)
                    del result
                p, c = statistics.median(program), statistics.median(python)
                print(f"| {name} | {threads} | {p:.3f} | {c:.3f} | {c / p:.2f} |", flush=True)
    print()
    print("| result | count | members | bytes per member | bytes per result | total MB |")
    print("|---|---|---|---|---|---|")
    for name, (count, members, member_bytes, row_bytes) in sizes.items():
        print(f"| {name} | {count} | {members} | {member_bytes / max(members, 1):.2f} | "
              f"{row_bytes / max(count, 1):.2f} | {(member_bytes + row_bytes) / 2**20:.1f} |")
    print()
    result = bicliques.closed_itemsets(chess, 1300)
    frame = []
    for _ in range(3):
        start = time.perf_counter()
        result.to_dataframe()
        frame.append(time.perf_counter() - start)
    print(f"| to_dataframe chess 1300 ({len(result)} itemsets) | "
          f"{statistics.median(frame):.3f} s (median of 3) |")
    del result
    latencies = []
    for threads in (1, 15):
        latencies.append(interrupt_latency(
            lambda: bicliques.closed_itemsets(chess, 500, threads=threads)))
        latencies.append(interrupt_latency(
            lambda: bicliques.maximal_bicliques(euall, 1, 1, threads=threads)))
        latencies.append(interrupt_latency(
            lambda: sum(1 for _ in bicliques.iter_maximal_bicliques(euall, 1, 1,
                                                                    threads=threads))))
    shown = ", ".join("-" if s is None else f"{s * 1000:.0f}" for s in latencies)
    print(f"| Ctrl-C to KeyboardInterrupt (ms; chess 500, euall, euall iterator; 1 then 15 "
          f"threads) | {shown} |")


if __name__ == "__main__":
    main()
