#!/usr/bin/env python3
"""Checks that every #include between folders follows the layers of cmake/layers.txt.

check-layers.py [--root DIR] [--edges]
Exits 1, naming file and line, on an include that goes up or sideways; --edges also prints the
folder-to-folder include graph, layer by layer."""
import argparse, collections, os, re, sys

TREES = ("VelvaneCore", "analysis", "command-line", "Velvane", "pdf-pages", "content-host", "launcher", "tools")
INCLUDE = re.compile(r'\s*#\s*include\s*"([^"]+)"')


def read_layers(path):
    """{(kind, folder): (layer number, layer name, place in the chain or None)}"""
    places = {}
    for raw in open(path, encoding="utf-8"):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        head, body = line.split(":", 1)
        kind, number, name = head.split(None, 2)
        chain, _, outside = body.partition(";")
        for position, group in enumerate(chain.split(">")):
            for folder in group.split():
                places[(kind, folder)] = (int(number), name, position)
        for group in outside.split(";"):
            for folder in group.split():
                places[(kind, folder)] = (int(number), name, None)
    return places


def unit_of(parts):
    """The layered unit a path inside the repository belongs to, or None."""
    if not parts or parts[0] not in TREES:
        return None
    if parts[0] == "VelvaneCore":
        return ("core", parts[1]) if len(parts) > 2 else ("core", "")
    if parts[0] == "analysis":
        return ("analysis", parts[1]) if len(parts) > 2 else ("analysis", "")
    return ("program", parts[0])


def allowed(source, target, places):
    if source == target:
        return True
    a, b = places[source], places[target]
    if b[0] != a[0]:
        return b[0] < a[0]
    return a[2] is not None and b[2] is not None and b[2] < a[2]


def describe(unit, places):
    layer, name, position = places[unit]
    folder = unit[1] if unit[0] != "program" else unit[1]
    prefix = {"core": "VelvaneCore/", "analysis": "analysis/", "program": ""}[unit[0]]
    return f"{prefix}{folder}/ (layer {layer} {name})"


def scan(root, places):
    problems, edges = [], collections.Counter()
    for tree in TREES:
        for folder, dirs, files in os.walk(os.path.join(root, tree)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".h", ".hpp", ".cpp", ".cc")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                source = unit_of(rel.split(os.sep))
                if source is None or source[1] == "":
                    continue  # files at the top of a library folder belong to no area
                if source not in places:
                    problems.append(f"{rel}:1: folder {describe_missing(source)} is on no layer of cmake/layers.txt")
                    continue
                for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    included = match.group(1)
                    if included.startswith("../") or "/../" in included:
                        problems.append(f"{rel}:{number}: {line.strip()}: include by the full path, not '..'")
                        continue
                    target = unit_of(included.split("/"))
                    if target is None or target == source:
                        continue
                    if target not in places:
                        problems.append(f"{rel}:{number}: {line.strip()}: {describe_missing(target)} is on no layer")
                        continue
                    edges[(source, target)] += 1
                    if not allowed(source, target, places):
                        problems.append(f"{rel}:{number}: {line.strip()}: {describe(source, places)} "
                                        f"may not include {describe(target, places)}")
    return problems, edges


def describe_missing(unit):
    return {"core": "VelvaneCore/", "analysis": "analysis/", "program": ""}[unit[0]] + unit[1] + "/"


def print_edges(edges, places):
    by_source = collections.defaultdict(list)
    for (source, target), count in edges.items():
        by_source[source].append((places[target], target, count))
    current = None
    for source in sorted(by_source, key=lambda u: (places[u][0], places[u][2] if places[u][2] is not None else 99, u[1])):
        layer = places[source][:2]
        if layer != current:
            current = layer
            print(f"layer {layer[0]} {layer[1]}")
        targets = ", ".join(f"{t[1]} ({c})" for _, t, c in sorted(by_source[source], key=lambda x: (x[0][0], x[0][2] or 0, x[1][1])))
        print(f"  {source[1]} -> {targets}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--layers", help="layer table (default: ROOT/cmake/layers.txt)")
    parser.add_argument("--edges", action="store_true")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    places = read_layers(args.layers or os.path.join(root, "cmake", "layers.txt"))
    problems, edges = scan(root, places)
    if args.edges:
        print_edges(edges, places)
    for problem in problems:
        print(problem)
    count = sum(edges.values())
    print(f"layers: {len(edges)} folder edges from {count} includes, {len(problems)} against the layers")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
