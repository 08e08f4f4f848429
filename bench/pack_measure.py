#!/usr/bin/env python3
"""The measuring half of bench/pack: runs tess-pack and the references on each
tree interleaved, round after round, so a busy neighbour slows them alike;
reports medians, ratios, archive sizes and peak memory, and names every target
it misses.

  pack_measure.py WORK TESS_PACK CORES RUNS TREE...

CORES is empty for every CPU. A tree is NAME=DIR; the first is the realistic
tree, whose speed targets depend on the cores; the others must pack at least
twice as fast as pigz. gzip -9 runs in every round on the first tree and once
on the others (its size is what counts there).
"""
import os
import statistics
import subprocess
import sys
import time

TAR = "tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf - ."
MIB = 1 << 20
PEAK_LIMIT = 64 * MIB


def measure(cmd, cwd):
    """Wall seconds, CPU seconds and peak resident bytes of cmd and its children."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, shell=True, stdout=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"bench/pack: `{cmd}` exited with {p.returncode}")
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss * 1024


def main():
    work, tesspack, cores, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    trees = [a.split("=", 1) for a in sys.argv[5:]]
    pin = f"taskset -c 0-{int(cores) - 1} " if cores else ""
    pigzp = f" -p {cores}" if cores else ""
    ncpu = int(cores) if cores else os.cpu_count()
    missed = []

    for index, (name, tree) in enumerate(trees):
        out = {k: os.path.join(work, f"{name}.{k}.tgz") for k in ("tess", "pigz", "gzip")}
        cmds = {
            "tess-pack": f"{pin}{tesspack} {tree} {out['tess']}",
            f"tar | pigz -9{pigzp}": f"{pin}sh -c '{TAR} | pigz -9{pigzp} > {out['pigz']}'",
            "tar | gzip -9": f"{pin}sh -c '{TAR} | gzip -9 > {out['gzip']}'",
        }
        names = list(cmds)
        samples = {n: [] for n in names}
        measure(f"{TAR} > /dev/null", tree)  # the page cache warm for all alike
        for r in range(runs):
            # A different order each round, so no command always follows the same one.
            order = names[r % len(names):] + names[:r % len(names)]
            for n in order:
                if n == "tar | gzip -9" and (index > 0 and r > 0):
                    continue
                samples[n].append(measure(cmds[n], tree))

        digest = subprocess.run([tesspack, tree, out["tess"]], capture_output=True, text=True, check=True).stdout.strip()
        subprocess.run(["gzip", "-t", out["tess"]], check=True)
        held = subprocess.run(f"gzip -dc {out['tess']} | sha256sum", shell=True, capture_output=True, text=True,
                              check=True).stdout.split()[0]
        if held != digest:
            missed.append(f"{name}: the digest {digest} is not the archive's tar stream ({held})")

        med = {n: statistics.median(s[0] for s in v) for n, v in samples.items()}
        cpu = {n: statistics.median(s[1] for s in v) for n, v in samples.items()}
        peak = max(s[2] for s in samples["tess-pack"])
        size = {k: os.path.getsize(v) for k, v in out.items()}
        files = sum(len(f) + len(d) for _, d, f in os.walk(tree))
        print(f"\n{name}: {tree}, {files} entries; cpus {ncpu}; {runs} interleaved rounds, medians "
              f"(gzip -9 {len(samples['tar | gzip -9'])}×); load after: {open('/proc/loadavg').read().split()[0]}")
        t = med["tess-pack"]
        for n in names:
            ratio = "" if n == "tess-pack" else f"   tess-pack is {med[n] / t:5.2f}× faster"
            print(f"  {n:18} {med[n]:7.2f} s   cpu {cpu[n]:6.1f} s{ratio}")
        print(f"  archive bytes: tess-pack {size['tess']:,}, gzip -9 {size['gzip']:,} "
              f"({100 * (size['tess'] / size['gzip'] - 1):+.2f}%), pigz -9 {size['pigz']:,}")
        print(f"  peak resident memory of tess-pack: {peak / MIB:.1f} MiB (target: at most 64 MiB)")

        pigz = med[names[1]] / t
        gzip = med["tar | gzip -9"] / t
        if index == 0:
            want_pigz, want_gzip = 3.0, (6.0 if ncpu <= 2 else 20.0)
            if pigz < want_pigz:
                missed.append(f"{name}: {pigz:.2f}× pigz -9, the target is {want_pigz:g}×")
            if ncpu in (2, 8) or ncpu > 8:
                if gzip < want_gzip:
                    missed.append(f"{name}: {gzip:.2f}× gzip -9, the target is {want_gzip:g}× on {ncpu} cpus")
        elif pigz < 2.0:
            missed.append(f"{name}: {pigz:.2f}× pigz -9, the target is 2×")
        if size["tess"] > size["gzip"]:
            missed.append(f"{name}: the archive is {size['tess'] - size['gzip']:,} bytes larger than gzip -9's")
        if peak > PEAK_LIMIT:
            missed.append(f"{name}: peak memory {peak / MIB:.1f} MiB is over 64 MiB")

    print()
    if missed:
        print("targets missed:")
        for m in missed:
            print(f"  {m}")
    else:
        print("every target met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
