#!/usr/bin/env python3
"""Checks that every folder under the source root includes only itself and the
folders it declares, and that the declarations form no cycle.

Usage: check_layers.py ROOT LAYER[:DEP,DEP...] ...
Exits 1 with one line per wrong include ("file:line: a may not include b/...").
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')
SOURCES = {".c", ".cpp", ".h"}


def parse(specs):
    layers = {}
    for spec in specs:
        name, _, deps = spec.partition(":")
        layers[name] = {d for d in deps.split(",") if d}
    return layers


def cycle(layers):
    state = {}

    def visit(name, path):
        state[name] = "open"
        for dep in sorted(layers.get(name, ())):
            if state.get(dep) == "open":
                return path + [dep]
            if dep not in state:
                found = visit(dep, path + [dep])
                if found:
                    return found
        state[name] = "done"
        return None

    for name in sorted(layers):
        if name not in state:
            found = visit(name, [name])
            if found:
                return found
    return None


def wrong_includes(root, layers):
    for name, deps in sorted(layers.items()):
        folder = root / name
        if not folder.is_dir():
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in SOURCES:
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                if target == name or target not in layers or target in deps:
                    continue
                yield f"{path.relative_to(root)}:{number}: {name} may not include {target}/ (declared: {', '.join(sorted(deps)) or 'nothing'})"


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = pathlib.Path(argv[0])
    layers = parse(argv[1:])
    found = cycle(layers)
    if found:
        print("layer cycle: " + " -> ".join(found), file=sys.stderr)
        return 1
    errors = list(wrong_includes(root, layers))
    for error in errors:
        print(error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
