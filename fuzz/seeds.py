#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into OUT/<target>/: the checked-in
seeds of fuzz/corpus/ and seeds made from the test fixtures (tests/compose/,
examples/) and, for the release archives, generated here."""
import io
import os
import shutil
import sys
import tarfile
import zipfile
import gzip
from pathlib import Path

repo = Path(__file__).resolve().parent.parent
out = Path(sys.argv[1])


def put(target, name, data):
    d = out / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data if isinstance(data, bytes) else data.encode())


for target_dir in sorted((repo / "fuzz" / "corpus").iterdir()):
    for f in sorted(target_dir.iterdir()):
        put(target_dir.name, f.name, f.read_bytes())

fixtures = [repo / "examples"] + sorted(p for p in (repo / "tests" / "compose").iterdir() if p.is_dir())
for case in fixtures:
    tag = case.name
    # A project: compose.yaml first, then every other YAML and env file under "#file NAME".
    compose = case / "compose.yaml"
    if compose.exists():
        parts = [compose.read_bytes()]
        for f in sorted(case.rglob("*")):
            if f == compose or not f.is_file() or f.suffix not in (".yaml", ".yml", ".env"):
                continue
            if f.name.startswith("expected"):
                continue
            parts.append(b"\n#file " + str(f.relative_to(case)).encode() + b"\n" + f.read_bytes())
        put("compose_load", tag, b"".join(parts))
    for f in sorted(case.rglob("*")):
        if not f.is_file():
            continue
        rel = str(f.relative_to(case)).replace("/", "_")
        if f.name.startswith("Dockerfile"):
            put("dockerfile_bases", f"{tag}_{rel}", f.read_bytes())
            put("dockerfile_root", f"{tag}_{rel}", f.read_bytes())
        elif f.name == ".dockerignore":
            put("dockerignore", f"{tag}_{rel}", f.read_bytes())
        elif f.suffix == ".env" and f.name != "case.env":
            put("dotenv", f"{tag}_{rel}", b"\x00" + f.read_bytes())

# Release archives: the executable among decoys, as tar.gz (first byte even) and zip (odd).
members = [("README.md", b"read me\n"), ("bin/", None), ("bin/tess", b"\x7fELF fake executable\n"), ("tess/x", b"x")]
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as tar:
    for name, data in members:
        info = tarfile.TarInfo(name)
        if data is None:
            info.type = tarfile.DIRTYPE
            tar.addfile(info)
        else:
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    link = tarfile.TarInfo("tess")
    link.type = tarfile.SYMTYPE
    link.linkname = "/etc/passwd"
    tar.addfile(link)
put("selfupdate_extract", "release.tar.gz", b"\x00" + gzip.compress(buf.getvalue(), mtime=0))
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in members:
        if data is not None:
            z.writestr(name, data)
put("selfupdate_extract", "release.zip", b"\x01" + buf.getvalue())
