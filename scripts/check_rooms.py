#!/usr/bin/env python3
"""Holds the native tree to the README's architecture table.

Every folder below src/ is in a row of the table ("| `src/shell/` | owns | may call |"), its own or
that of the nearest folder above it with a row. A source file may include headers of its own row,
of the ground floor (common/ and logging/, which every row above them may call) and of the folders
its row's "may call" column names; "everything" names them all. A column entry names a folder, and
reaches that folder and those below it, except folders below it with a row of their own: the entry
"shell" reaches shell/app.h, not shell/gtk/. An entry's words after the folder (in brackets, say)
are remarks. Test sources (*_test.cpp) may include whatever they test with and are not read.

With --links (the file the CMake configuration writes, build/<preset>/room_links.tsv) the libraries
and programs are held to the same table: a target may link the targets of the folders its row may
call, and no others.

Prints one line per include or link the table does not allow, and exits 1 when there is any.
"""

import argparse
import os
import re
import sys

GROUND_FLOOR = ("common", "logging")   # The README says so once, above the table.
EVERYTHING = "everything"
SOURCE_SUFFIXES = (".h", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.MULTILINE)
ROW = re.compile(r"^\|\s*`src/([^`]*?)/?`\s*\|(.*)\|\s*$")
ENTRY = re.compile(r"^`?([a-z0-9_]+(?:/[a-z0-9_]+)*)/?`?")


def parts(path):
    return tuple(p for p in path.strip("/").split("/") if p)


def starts_with(path, prefix):
    return path[:len(prefix)] == prefix


def read_table(readme_text):
    """{folder parts: may-call entries (a tuple of folder parts) or EVERYTHING} of the src/ rows."""
    rows = {}
    for line in readme_text.splitlines():
        match = ROW.match(line)
        if not match:
            continue
        column = match.group(2).split("|")[-1].strip()
        if EVERYTHING in column:
            rows[parts(match.group(1))] = EVERYTHING
            continue
        entries = []
        for item in column.split(","):
            entry = ENTRY.match(item.strip())
            if entry:
                entries.append(parts(entry.group(1)))
        rows[parts(match.group(1))] = tuple(entries)
    return rows


class Table:
    def __init__(self, rows):
        self.rows = rows

    def row_of(self, folder):
        """The row a folder (parts below src/) belongs to: its own or its nearest ancestor's."""
        for n in range(len(folder), 0, -1):
            if folder[:n] in self.rows:
                return folder[:n]
        return None

    def allows(self, own_row, folder):
        """Whether code of own_row may reach into folder (parts below src/)."""
        target_row = self.row_of(folder)
        if target_row is None:
            return False
        if target_row == own_row:
            return True
        may_call = self.rows[own_row]
        if may_call == EVERYTHING:
            return True
        if target_row[0] in GROUND_FLOOR and own_row[0] not in GROUND_FLOOR:
            return True
        # The entry reaches the folder, and no row of its own lies between the two.
        return any(starts_with(folder, entry) and starts_with(entry, target_row) for entry in may_call)


def show(folder):
    return "src/" + "/".join(folder) + "/"


def source_files(src_dir):
    for root, dirs, files in os.walk(src_dir):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES) and not name.endswith("_test.cpp"):
                yield os.path.join(root, name)


def check(readme_text, src_dir, links_text=None):
    """The problems, one text each: the file and include, or target and link, the table forbids."""
    table = Table(read_table(readme_text))
    problems = []
    rooms = {name for name in os.listdir(src_dir) if os.path.isdir(os.path.join(src_dir, name))}
    for folder in sorted(table.rows):
        if not os.path.isdir(os.path.join(src_dir, *folder)):
            problems.append(f"{show(folder)}: a row of the README's table, but no such folder")

    unplaced = set()
    for path in source_files(src_dir):
        relative = parts(os.path.relpath(path, src_dir).replace(os.sep, "/"))
        own_row = table.row_of(relative[:-1])
        if own_row is None:
            unplaced.add(relative[:-1])
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for include in INCLUDE.findall(text):
            target = parts(include)
            if len(target) < 2 or target[0] not in rooms:
                continue   # A system or library header, or a test fixture.
            if not table.allows(own_row, target[:-1]):
                problems.append(f'src/{"/".join(relative)}: #include "{include}": the row {show(own_row)} '
                                f"may not call {show(target[:-1])}")
    for folder in sorted(unplaced):
        problems.append(f"{show(folder)}: holds sources but has no row in the README's table")

    if links_text is not None:
        folders = {}
        targets = []
        for line in links_text.splitlines():
            if not line.strip():
                continue
            name, folder, links = (line.split("\t") + ["", ""])[:3]
            folders[name] = parts(folder)
            targets.append((name, parts(folder), links))
        for name, folder, links in targets:
            own_row = table.row_of(folder)
            if own_row is None:
                continue   # Reported above with its sources.
            for link in sorted(set(re.findall(r"\bquill_[A-Za-z0-9_]+", links))):
                if link in folders and not table.allows(own_row, folders[link]):
                    problems.append(f"target {name} ({show(folder)}) links {link} ({show(folders[link])}): "
                                    f"the row {show(own_row)} may not call it")
    return problems


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--readme", default=os.path.join(here, "README.md"))
    parser.add_argument("--src", default=os.path.join(here, "src"))
    parser.add_argument("--links", help="room_links.tsv of a configured build")
    args = parser.parse_args()
    with open(args.readme, encoding="utf-8") as f:
        readme = f.read()
    links = None
    if args.links:
        with open(args.links, encoding="utf-8") as f:
            links = f.read()
    problems = check(readme, args.src, links)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
