#!/usr/bin/env python3
"""Runs shimmerpool-assets --mesh over every model file in a folder, as a user would, and prints per
format: files, converted, refused (and why), the faces written against the triangles assimp itself makes
of the same files, and seconds. bench/run-reach builds what it needs and starts it."""
import argparse
import collections
import concurrent.futures
import os
import re
import subprocess
import tempfile
import time


def known_extensions():
    out = subprocess.run(["assimp", "listext"], capture_output=True, text=True).stdout
    return sorted({e.strip().lstrip("*.").lower() for e in out.split(";") if e.strip()}, key=len, reverse=True)


def format_of(path, extensions):
    name = os.path.basename(path).lower()
    for ext in extensions:  # longest first: mesh.xml before xml
        if name.endswith("." + ext):
            return ext
    return None


def assimp_triangles(counter, path, seconds, memory_mb):
    """The triangles assimp makes of the file with the converter's steps; None when it can't say."""
    try:
        r = subprocess.run(["bash", "-c", 'ulimit -v %d; exec "$0" assimp "$1"' % (memory_mb * 1024), counter, path],
                           capture_output=True, text=True, timeout=seconds)
    except subprocess.TimeoutExpired:
        return None
    # Some importers print to standard output as well; the count is the last line.
    last = r.stdout.strip().splitlines()[-1] if r.stdout.strip() else ""
    return int(last) if r.returncode == 0 and last.isdigit() else None


def convert(tool, counter, path, seconds, memory_mb):
    with tempfile.TemporaryDirectory(prefix="shimmerpool-reach-") as out:
        start = time.monotonic()
        try:
            r = subprocess.run([tool, "--mesh", path, "--mesh-only", "--import-seconds", str(seconds), "--import-memory",
                                str(memory_mb), out], capture_output=True, text=True, timeout=2 * seconds + 60)
            status, err, stdout = r.returncode, r.stderr, r.stdout
        except subprocess.TimeoutExpired:
            status, err, stdout = "hung", "", ""
        took = time.monotonic() - start
    faces = re.search(r": (\d+) faces, ", stdout)
    triangles = assimp_triangles(counter, path, seconds, memory_mb) if status == 0 else None
    # A textured model: colours from its textures, or a texture it names that could not be used.
    lost = "cannot read texture" in err or "has no texture coordinates" in err
    textured = "textures (" in stdout or lost
    detail = re.search(r"\((\d+) faces more for the textures' detail\)", stdout)
    return {"status": status, "err": err.strip().splitlines()[-1] if err.strip() else "", "seconds": took,
            "faces": int(faces.group(1)) if faces else 0, "assimp": triangles, "textured": textured and status == 0,
            "follows": textured and not lost and status == 0, "detail": int(detail.group(1)) if detail else 0,
            "longest": max((len(line) for line in err.splitlines()), default=0)}


def reason(result):
    e = result["err"]
    for key in ("the importer crashed", "ran out of memory", "at once", "took longer than", "has no triangles",
                "faces, more than", "not finite"):
        if key in e:
            return key
    return "cannot read" if "cannot read model" in e else "other"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("folder")
    p.add_argument("--tool", default=os.path.join(here, "..", "build", "shimmerpool-assets"))
    p.add_argument("--counter", default=os.path.join(here, "..", "build", "bench", "convert_bench"))
    p.add_argument("--seconds", type=int, default=60, help="--import-seconds for each file (default 60)")
    p.add_argument("--memory", type=int, default=4096, help="--import-memory for each file, in MB (default 4096)")
    p.add_argument("-j", "--jobs", type=int, default=4)
    p.add_argument("-v", "--verbose", action="store_true", help="one line per file")
    a = p.parse_args()

    extensions = known_extensions()
    files = []
    for root, _, names in os.walk(a.folder):
        for n in sorted(names):
            path = os.path.join(root, n)
            fmt = format_of(path, extensions)
            if fmt:
                files.append((fmt, path))
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        results = list(pool.map(lambda f: (f[0], f[1], convert(a.tool, a.counter, f[1], a.seconds, a.memory)), files))

    rows = collections.OrderedDict()
    why_said = collections.Counter()
    for fmt, path, r in sorted(results):
        row = rows.setdefault(fmt, collections.Counter())
        row["files"] += 1
        row["seconds"] += r["seconds"]
        if r["status"] == 0:
            row["converted"] += 1
            row["faces"] += r["faces"]
            row["detail"] += r["detail"]
            row["textured"] += r["textured"]
            row["follows"] += r["follows"]
            if r["assimp"] is not None:
                row["assimp"] += r["assimp"]
                row["below"] += r["faces"] < 0.99 * r["assimp"]
        elif r["status"] == 1:
            row["refused"] += 1
            row[reason(r)] += 1
            why_said[re.sub(r"^shimmerpool-assets: (error: )?(cannot read model |model )?\S+?(: | has )", "", r["err"])[:70]] += 1
        else:
            row["ended otherwise"] += 1
        if a.verbose:
            print("%s\t%s\t%.2f s\t%s faces (assimp %s)\t%s" % (fmt, path, r["seconds"], r["faces"], r["assimp"], r["err"]))

    why = ["the importer crashed", "ran out of memory", "at once", "took longer than", "has no triangles", "cannot read",
           "faces, more than", "not finite", "other"]
    print("| format | files | converted | refused | of which: crashed / out of memory / one absurd allocation / too long / "
          "no triangles / unreadable / too many faces / not finite / other | ended otherwise | faces written | of them "
          "for the textures' detail | assimp's triangles | files under 99 % | textured | colours follow the texture | "
          "seconds |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    total = collections.Counter()
    for fmt, row in list(rows.items()) + [("all", None)]:
        if row is None:
            row = total
        else:
            total.update(row)
        print("| %s | %d | %d | %d | %s | %d | %d | %d | %d | %d | %d | %d | %.1f |" % (
            fmt, row["files"], row["converted"], row["refused"], " / ".join(str(row[w]) for w in why),
            row["ended otherwise"], row["faces"], row["detail"], row["assimp"], row["below"], row["textured"],
            row["follows"], row["seconds"]))
    print("\nReasons given, most frequent first (after the model's path):")
    for text, n in why_said.most_common(25):
        print("%5d  %s" % (n, text))
    print("Longest line on standard error: %d bytes" % max((r["longest"] for _, _, r in results), default=0))


if __name__ == "__main__":
    main()
