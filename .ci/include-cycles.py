#!/usr/bin/env python3
"""include-cycles.py - the include cycles between the modules and folders of src/

A module is a header and its source (src/mime/dispatch.h and .cpp are mime/dispatch).
Reads the #include "..." lines, prints the folders from the bottom up and every cycle
between modules and between folders, and exits 1 when there is a cycle other than the
one loop: a message's parts may be messages again, so processMessage (mime/dispatch)
is called back by the parts of a multipart (mime/multipart), by a message joined
from its fragments (mime/partial), by the wrappers that hold messages (mime/tnefBody
for winmail.dat, mime/smimeBody for S/MIME) and by the plain-text scanner for the
MIME parts it finds in text (plaintext/scanner); among the folders that is
mime <-> plaintext.
"""
import pathlib
import re
import sys

ALLOWED_MODULES = {frozenset({"mime/dispatch", "mime/multipart", "mime/partial", "mime/smimeBody", "mime/tnefBody",
                              "plaintext/scanner"})}
ALLOWED_FOLDERS = {frozenset({"mime", "plaintext"})}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def module_graph(src):
    graph = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        module = path.relative_to(src).with_suffix("").as_posix()
        edges = graph.setdefault(module, set())
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if (src / target).is_file():
                included = pathlib.PurePosixPath(target).with_suffix("").as_posix()
                if included != module:
                    edges.add(included)
    return graph


def folder_graph(modules):
    graph = {}
    for module, targets in modules.items():
        folder = module.split("/")[0]
        edges = graph.setdefault(folder, set())
        edges.update(t.split("/")[0] for t in targets if t.split("/")[0] != folder)
    return graph


def components(graph):
    """Strongly connected components (Tarjan), each a sorted list, in reverse topological order."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for target in sorted(graph.get(node, ())):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def shortest_path(graph, inside, start, goal):
    """A shortest include path from start to goal within the component."""
    previous = {start: None}
    queue = [start]
    for node in queue:
        for target in sorted(graph[node] & inside):
            if target in previous:
                continue
            previous[target] = node
            if target == goal:
                path = [goal]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path))
            queue.append(target)
    return [start, goal]


def cycles(graph, members):
    """For each member but the first, a shortest cycle from the first through it."""
    inside = set(members)
    start = members[0]
    found = []
    for member in members[1:]:
        cycle = shortest_path(graph, inside, start, member) + shortest_path(graph, inside, member, start)[1:]
        if cycle not in found:
            found.append(cycle)
    return found


def report(kind, graph, allowed):
    bad = 0
    for members in components(graph):
        if len(members) < 2:
            continue
        ok = frozenset(members) in allowed
        bad += 0 if ok else 1
        for cycle in cycles(graph, members):
            print(f"{kind} cycle{' (the one loop)' if ok else ''}: {' -> '.join(cycle)}")
    return bad


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    modules = module_graph(src)
    folders = folder_graph(modules)
    order = ["(" + " ".join(c) + ")" if len(c) > 1 else c[0] for c in components(folders)]
    print("folders, bottom up:", " ".join(order))
    bad = report("folder", folders, ALLOWED_FOLDERS) + report("module", modules, ALLOWED_MODULES)
    if bad:
        print(f"{bad} include cycle(s) besides the one loop")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
