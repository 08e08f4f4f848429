#!/usr/bin/env python3
"""Builds the benchmark trees of bench/pack.

  make_tree.py realistic DIR   about 30,000 files and 600 MB: C headers and
                               other text from /usr/include and /usr/share
                               (source) and shared libraries (binary)
  make_tree.py small DIR N     N small text files in nested directories
  make_tree.py ignore DIR N    N paths and a .dockerignore of 50 patterns that
                               exclude little, so matching is all that changes

Trees are made from sorted lists, so one machine always builds the same tree.
"""
import os
import random
import shutil
import sys

MB = 1 << 20


def regular_files(root):
    out = []
    for d, dirs, files in os.walk(root):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(d, f)
            if os.path.isfile(p) and not os.path.islink(p):
                out.append(p)
    return out


def copy_into(dst, src_root, files, budget_files, budget_bytes, prefix):
    n = size = 0
    for p in files:
        if n >= budget_files or size >= budget_bytes:
            break
        try:
            s = os.path.getsize(p)
            rel = os.path.relpath(p, src_root)
            target = os.path.join(dst, prefix, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(p, target)
        except OSError:
            continue
        n += 1
        size += s
    return n, size


def realistic(dst, files=30000, total=600 * MB):
    n1, s1 = copy_into(dst, "/usr/include", regular_files("/usr/include"), files, 280 * MB, "include")
    share = [p for p in regular_files("/usr/share") if not p.endswith((".gz", ".xz", ".bz2", ".png", ".jpg"))]
    n2, s2 = copy_into(dst, "/usr/share", share, max(0, files - n1 - 900), 40 * MB, "share")
    libs = regular_files("/usr/lib/x86_64-linux-gnu")
    n3, s3 = copy_into(dst, "/usr/lib/x86_64-linux-gnu", libs, files, max(0, total - s1 - s2), "lib")
    print(f"{n1 + n2 + n3} files, {(s1 + s2 + s3) / MB:.0f} MB "
          f"(text {n1 + n2} files {(s1 + s2) / MB:.0f} MB, binary {n3} files {s3 / MB:.0f} MB)")


WORDS = ("static const int return struct void char if else for while size_t "
         "buffer value index count error result config file path name data").split()


def text(rng, n):
    # Code-like lines: keywords, made-up identifiers and numbers, so the text
    # compresses about as well as real source (3 to 4 times), not better.
    out, size = [], 0
    while size < n:
        parts = []
        for _ in range(rng.randint(3, 10)):
            r = rng.random()
            if r < 0.5:
                parts.append(rng.choice(WORDS))
            elif r < 0.85:
                parts.append("".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(3, 10))))
            else:
                parts.append(str(rng.randint(0, 100000)))
        line = "    " * rng.randint(0, 3) + " ".join(parts) + ";\n"
        out.append(line)
        size += len(line)
    return "".join(out)[:n]


def small(dst, count):
    rng = random.Random(1)
    for i in range(count):
        d = os.path.join(dst, f"m{i % 50:02d}", f"p{(i // 50) % 40:02d}")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, f"f{i:06d}.c"), "w") as f:
            f.write(text(rng, rng.randint(50, 1500)))
    print(f"{count} small files")


def ignore(dst, count):
    small(dst, count)
    rng = random.Random(2)
    patterns = ["# fifty patterns, as a large project might have"]
    kinds = ["*.o", "**/*.pyc", "**/__pycache__", "node_modules", ".git", "build/", "dist/**", "*.log",
             "coverage", "**/.DS_Store", "tmp*", "**/*.swp", "m0?/p9?", "!m00/p00/keep", "**/[xyz]*.tmp"]
    while len(patterns) < 51:
        k = rng.choice(kinds)
        patterns.append(k if rng.random() < 0.5 else f"{k}{len(patterns)}")
    with open(os.path.join(dst, ".dockerignore"), "w") as f:
        f.write("\n".join(patterns) + "\n")
    print(f"{len(patterns) - 1} patterns")


if __name__ == "__main__":
    kind, dst = sys.argv[1], sys.argv[2]
    os.makedirs(dst, exist_ok=True)
    if kind == "realistic":
        realistic(dst)
    elif kind == "small":
        small(dst, int(sys.argv[3]))
    elif kind == "ignore":
        ignore(dst, int(sys.argv[3]))
    else:
        sys.exit(f"unknown tree kind {kind!r}")
