#!/usr/bin/env python3
"""Finds cycles in the include graph between units of the product folders.

A unit is a header and a source of the same base name in one folder (platform/dialogs/window.h
and window.cpp are the unit platform/dialogs/window). Unit A depends on unit B when a file of A
has `#include "B.h"` (paths are taken from the repository root, as the build gives them). Prints
every cycle it finds, one strongly connected group of units per line with one path through it,
and exits 1; exits 0 when the graph has none.

    scripts/include_cycles.py [FOLDER ...]    (default: the product folders)
"""
import re
import sys
from pathlib import Path

PRODUCT_FOLDERS = ["platform", "mail", "store", "engine", "component", "cli", "ui"]
SOURCE_SUFFIXES = {".h", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def unit_of(path: str) -> str:
    return str(Path(path).with_suffix(""))


def read_graph(root: Path, folders: list[str]) -> dict[str, set[str]]:
    graph: dict[str, set[str]] = {}
    for folder in folders:
        for file in sorted((root / folder).rglob("*")):
            if file.suffix not in SOURCE_SUFFIXES or not file.is_file():
                continue
            unit = unit_of(str(file.relative_to(root)))
            targets = graph.setdefault(unit, set())
            for included in INCLUDE.findall(file.read_text(encoding="utf-8", errors="replace")):
                target = unit_of(included)
                if target != unit:
                    targets.add(target)
    # Only edges between units that were read: a unit outside the folders ends no cycle here.
    return {unit: {t for t in targets if t in graph} for unit, targets in graph.items()}


def strongly_connected(graph: dict[str, set[str]]) -> list[list[str]]:
    """Tarjan's algorithm, iterative so that deep graphs do not hit the recursion limit."""
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    on_stack: set[str] = set()
    stack: list[str] = []
    groups: list[list[str]] = []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = counter
                    counter += 1
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(graph[successor]))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return groups


def cycle_through(graph: dict[str, set[str]], group: list[str]) -> list[str]:
    """One closed path inside group, from its first unit back to it (breadth first: a short one)."""
    members = set(group)
    start = group[0]
    previous: dict[str, str] = {}
    frontier = [start]
    while frontier:
        following = []
        for node in frontier:
            for successor in sorted(graph[node] & members):
                if successor == start:
                    chain = []
                    while node != start:
                        chain.append(node)
                        node = previous[node]
                    return [start] + list(reversed(chain)) + [start]
                if successor not in previous:
                    previous[successor] = node
                    following.append(successor)
        frontier = following
    return group


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    folders = sys.argv[1:] or PRODUCT_FOLDERS
    graph = read_graph(root, folders)
    groups = strongly_connected(graph)
    for group in groups:
        print(f"cycle of {len(group)} units: " + " -> ".join(cycle_through(graph, group)))
        print("  units: " + ", ".join(group))
    return 1 if groups else 0


if __name__ == "__main__":
    sys.exit(main())
