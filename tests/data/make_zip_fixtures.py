#!/usr/bin/env python3
"""Writes a small source tree and archives of it made by other ZIP writers into OUT:
OUT/tree and OUT/<kind>.zip for each kind below; with --many only OUT/many.zip (66,000 tiny
stored entries, which needs ZIP64 end records)."""
import os
import random
import subprocess
import sys
import zipfile

out = sys.argv[1]
if sys.argv[2:] == ["--many"]:
    with zipfile.ZipFile(os.path.join(out, "many.zip"), "w", zipfile.ZIP_STORED) as archive:
        for i in range(66_000):
            archive.writestr(f"d{i // 1000}/{i}", str(i))
    sys.exit(0)
tree = os.path.join(out, "tree")
rng = random.Random(3)
block = rng.randbytes(30_000)
files = {
    "Money.json": b'{"LifetimeEarnings": 1234.5}',
    "SaveGame_1/Players/Player_0/Inventory.json": b'{"Items": []}' * 300,
    "SaveGame_1/empty.bin": b"",
    "Mods/\u00c9t\u00e9 caf\u00e9/\u65e5\u672c.txt": "h\u00e9llo w\u00f6rld\n".encode() * 50,
    # Repeats farther apart than 32 KiB make Deflate64 use its extra distance codes.
    "Mods/long_repeats.bin": (block + rng.randbytes(10_000)) * 6,
    "Mods/random.bin": rng.randbytes(70_000),
}
for name, data in files.items():
    path = os.path.join(tree, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def with_folders(archive):
    folders = sorted({os.path.dirname(n) for n in files if os.path.dirname(n)})
    for folder in folders:
        archive.writestr(folder + "/", b"")


for kind, method in [("py_stored", zipfile.ZIP_STORED), ("py_deflate", zipfile.ZIP_DEFLATED),
                     ("py_bzip2", zipfile.ZIP_BZIP2), ("py_lzma", zipfile.ZIP_LZMA)]:
    with zipfile.ZipFile(os.path.join(out, kind + ".zip"), "w", method) as archive:
        with_folders(archive)
        for name, data in files.items():
            archive.writestr(name, data)

with zipfile.ZipFile(os.path.join(out, "py_zip64.zip"), "w", zipfile.ZIP_DEFLATED) as archive:
    for name, data in files.items():
        with archive.open(name, "w", force_zip64=True) as entry:
            entry.write(data)

subprocess.run(["7z", "a", "-tzip", "-mm=Deflate64", "-mx=9", os.path.join(out, "7z_deflate64.zip"),
                "."], cwd=tree, check=True, stdout=subprocess.DEVNULL)
subprocess.run(["zip", "-qr", os.path.join(out, "infozip.zip"), "."], cwd=tree, check=True)

