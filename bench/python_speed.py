"""The Python module against the tool for the same work, timed in turns in one run (so that both see the
same machine): the default set, and the set at --size 1024; and the frames alone, as arrays.

Usage: python3 bench/python_speed.py TOOL [ROUNDS]   (the built module on PYTHONPATH)
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import shimmerpool

tool, rounds = os.path.abspath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 5
cases = [("the default set", [], {}), ("--size 1024", ["--size", "1024"], {"size": 1024})]
with tempfile.TemporaryDirectory() as work:
    for name, args, keywords in cases:
        by_tool, by_module, by_arrays = [], [], []
        for k in range(rounds):
            start = time.perf_counter()
            subprocess.run([tool] + args + [os.path.join(work, "t%d" % k)], check=True, stdout=subprocess.DEVNULL)
            by_tool.append(time.perf_counter() - start)
            start = time.perf_counter()
            shimmerpool.write(os.path.join(work, "m%d" % k), **keywords)
            by_module.append(time.perf_counter() - start)
            start = time.perf_counter()
            shimmerpool.caustic_frames(**keywords)
            by_arrays.append(time.perf_counter() - start)
        t, m, a = (statistics.median(x) for x in (by_tool, by_module, by_arrays))
        print("%-16s tool %.3f s, write() %.3f s (%.2f x), caustic_frames() %.3f s (%.2f x); medians of %d"
              % (name, t, m, m / t, a, a / t, rounds))
