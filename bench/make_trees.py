#!/usr/bin/env python3
"""Builds the benchmark trees: a ~200 MB mods-like tree and a save-like tree (5 slots x 60 JSON).

    make_trees.py ROOT            mods and save
    make_trees.py ROOT large MB   ROOT/large: a mods-like tree of about MB megabytes, two of its
                                  files 48 MB each (one compressible, one not), as big assets are
"""
import glob
import json
import os
import random
import sys

root = sys.argv[1]
rng = random.Random(7)
# The largest LLVM library the machine has (clang brings one): real machine code to slice.
libraries = glob.glob("/usr/lib/x86_64-linux-gnu/libLLVM-*.so*")
if not libraries:
    sys.exit("make_trees.py: no /usr/lib/x86_64-linux-gnu/libLLVM-*.so to slice machine code from")
library = max(libraries, key=os.path.getsize)
with open(library, "rb") as f:
    machine_code = f.read(120 * 1024 * 1024)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_mods(mods, megabytes, big_files):
    target = megabytes * 1024 * 1024
    total = 0
    if big_files:
        write(f"{mods}/ModBig/bin/Everything.dll", machine_code[:48 * 1024 * 1024])
        write(f"{mods}/ModBig/assets/world.assets", rng.randbytes(48 * 1024 * 1024))
        total += 96 * 1024 * 1024
    # DLL-like binaries: slices of a real shared library (compresses about like managed DLLs do).
    for i in range(140):
        size = rng.randint(50_000, 1_500_000)
        start = rng.randint(0, len(machine_code) - size)
        write(f"{mods}/Mod{i % 40:02d}/bin/Assembly{i:03d}.dll", machine_code[start:start + size])
        total += size
    # JSON and text: configuration and localisation files.
    for i in range(180):
        entries = {f"{rng.choice(words)}_{j}": [rng.choice(words), rng.randint(0, 10_000),
                                               rng.random()] for j in range(rng.randint(200, 3000))}
        data = json.dumps(entries, indent=2).encode()
        write(f"{mods}/Mod{i % 40:02d}/config/settings{i:03d}.json", data)
        total += len(data)
    # Incompressible assets (textures, audio bundles) fill the tree up to its size.
    i = 0
    while total < target:
        size = min(rng.randint(500_000, 6_000_000), target - total + 1)
        write(f"{mods}/Mod{i % 40:02d}/assets/bundle{i:03d}.assets", rng.randbytes(size))
        total += size
        i += 1


words = ["price", "quality", "weed", "meth", "dealer", "customer", "region", "enabled", "speed",
         "Westville", "Docks", "Suburbia", "Uptown", "growth", "yield", "true", "false"]
if len(sys.argv) == 4 and sys.argv[2] == "large":
    make_mods(os.path.join(root, "large"), int(sys.argv[3]), True)
    sys.exit(0)
make_mods(os.path.join(root, "mods"), 200, False)

save = os.path.join(root, "save")
for slot in range(1, 6):
    for i in range(60):
        record = {"DataType": "ItemData", "DataVersion": 0, "GameVersion": "0.3.6f6",
                  "Items": [{"ID": rng.choice(words), "Quantity": rng.randint(0, 20)}
                            for _ in range(rng.randint(2, 60))]}
        write(f"{save}/SaveGame_{slot}/Data{i // 20}/Item{i:02d}.json",
              json.dumps(record, indent=4).encode())
