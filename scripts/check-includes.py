#!/usr/bin/env python3
"""Checks the include graph of src/: no include points up the layer order, the shared widgets see
only core, models and each other, and no two folders of one layer include each other (a loop there
means a file is in the wrong folder)."""
import collections
import os
import re
import sys

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+(?:/[A-Za-z0-9_]+)*/[A-Za-z0-9_]+\.h)"', re.M)

# The layers from the bottom up, as src/CMakeLists.txt links them: a file includes its own layer
# and those below it. Layers of one level stand beside each other and include neither: only the
# program, whose main sees both, links the preview.
LEVELS = (("core",), ("models",), ("platform",), ("services",), ("views",), ("app", "preview"),
          ("program",))
# Files and folders of a layer not named for them.
LAYER_OF = {"theme": "services", "app/main.cpp": "program"}
# What the widgets library may include: it links core and Qt only.
WIDGETS_MAY_SEE = ("core/", "models/", "views/widgets/")
# Layers whose folders must not include each other in a loop.
LAYERS = ("views", "services")


def layer(path):
    top = path.split("/")[0]
    return LAYER_OF.get(path, LAYER_OF.get(top, top))


def level(name):
    return next((i for i, names in enumerate(LEVELS) if name in names), None)


def folder(path):
    parts = path.split("/")
    if parts[0] in LAYERS:
        return "/".join(parts[:2]) if len(parts) > 2 else parts[0]
    return parts[0]


def main():
    problems = []
    edges = collections.defaultdict(lambda: collections.defaultdict(list))
    for root, _, files in os.walk(SRC):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(root, name), SRC).replace(os.sep, "/")
            with open(os.path.join(root, name), encoding="utf-8") as f:
                text = f.read()
            own = layer(path)
            if level(own) is None:
                problems.append(f"{path}: {own} is no layer (name it in LEVELS or LAYER_OF)")
                continue
            for target in INCLUDE.findall(text):
                other = layer(target)
                if other != own and level(other) is not None and level(other) >= level(own):
                    seen = ", ".join(n for names in LEVELS[:level(own)] for n in names)
                    problems.append(f"{path}: includes {target}, but {own} sees only "
                                    + (f"{seen} and itself" if seen else "itself"))
                if path.startswith("views/widgets/") and not target.startswith(WIDGETS_MAY_SEE):
                    problems.append(f"{path}: a shared widget includes {target}")
                a, b = folder(path), folder(target)
                if a != b and a.split("/")[0] == b.split("/")[0] and a.split("/")[0] in LAYERS:
                    edges[a][b].append(f"{path} -> {target}")
    for a in sorted(edges):
        for b in sorted(edges[a]):
            if a < b and a in edges.get(b, {}):
                problems.append(f"{a} and {b} include each other:\n    "
                                + "\n    ".join(edges[a][b][:3] + edges[b][a][:3]))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
