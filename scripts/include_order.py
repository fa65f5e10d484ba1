#!/usr/bin/env python3
"""Checks that every `#include "..."` of the server's code names a file of its own folder or of a folder below it.

The folders of src/, bottom to top (README's "Layout" says what each holds). The generated service records and
client (build/generated) stand at the level of the database client whose encoding rules they use; the files at
the top of src/ (main, routes, startup) may include anything.

Usage: include_order.py [--src DIR] [--generated DIR]. Prints one line per include that runs up the order
(file:line: the include and the two folders) and exits 1 when there is any.
"""
import argparse
import os
import re
import sys

ORDER = [
    "constants",
    "common",
    "web",
    "config",
    "frontend",
    "db_thrift_client",
    "models",
    "services",
    "request",
    "middlewares",
    "handlers",
    ".",  # main.cpp, routes.cpp, startup.cpp
]
GENERATED = "db_thrift_client"
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def level_of_folder(folder):
    if folder not in ORDER:
        return None
    return ORDER.index(folder)


def folder_of_include(target, src_dir):
    """The folder an include names: its first path element, the top of src/, or the generated code."""
    if "/" in target:
        return target.split("/", 1)[0]
    if os.path.exists(os.path.join(src_dir, target)):
        return "."
    return GENERATED


def check_file(path, own_folder, src_dir, shown_as):
    own = level_of_folder(own_folder)
    faults = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            folder = folder_of_include(target, src_dir)
            level = level_of_folder(folder)
            if level is None:
                faults.append(f'{shown_as}:{number}: #include "{target}": folder "{folder}" is not in the order')
            elif level > own:
                faults.append(f'{shown_as}:{number}: #include "{target}": {own_folder} may not include {folder}, '
                              "which stands above it")
    return faults


def source_files(top):
    for directory, folders, files in os.walk(top):
        folders.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.join(directory, name)


def check(src_dir, generated_dir=None):
    faults = []
    for path in source_files(src_dir):
        relative = os.path.relpath(path, src_dir)
        folder = os.path.dirname(relative).split(os.sep)[0] or "."
        if level_of_folder(folder) is None:
            faults.append(f"src/{relative}: folder \"{folder}\" is not in the order")
            continue
        faults += check_file(path, folder, src_dir, "src/" + relative)
    if generated_dir and os.path.isdir(generated_dir):
        for path in source_files(generated_dir):
            shown = "generated/" + os.path.relpath(path, generated_dir)
            faults += check_file(path, GENERATED, src_dir, shown)
    return faults


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--src", default=os.path.join(here, "..", "src"))
    parser.add_argument("--generated", help="the generated service code (build/generated)")
    args = parser.parse_args()
    faults = check(os.path.normpath(args.src), args.generated)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) run up the folder order: " + " < ".join(ORDER))
        return 1
    print("include order: every include names its own folder or one below it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
