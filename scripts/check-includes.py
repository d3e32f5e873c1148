#!/usr/bin/env python3
"""Checks the include graph of the libraries against the drawing of the house.

The drawing (cmake/library-drawing.txt) gives each source folder its CMake target(s) and the libraries
it may include. The check fails when
  - a folder of sources outside tests/, fuzz/ and bench/ has no line in the drawing;
  - the drawing, or the include graph of the folders, has a cycle;
  - a file includes a header of a library its line of the drawing does not name;
  - a file includes a header of a library its target's CMake does not link (PUBLIC or PRIVATE);
  - a header includes a library its target links only PRIVATE (the users of the header need it too),
    or a library links PUBLIC what none of its headers includes;
  - a library's CMake links a library of the house that the drawing does not name, or the other way
    round, or links one that none of its files includes;
  - a file includes a path that belongs to no library of the house.
Both forms count: `#include "tools/..."` and `#include <tools/...>` (an angle include whose first
folder is a folder of the source tree is an include of the house; the compiler finds it through the
same shared root). The include root is shared by every target, so the compiler cannot refuse an
undeclared include: this check does. scripts/check-links.py holds the built libraries' symbols to
the same drawing.
"""

import collections
import os
import re
import sys

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'lib'))
from house_drawing import (OUTSIDE_THE_HOUSE, check_parser, find_cycle, read_cmake_targets,  # noqa: E402
                           read_drawing, report)

SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.inc')
HEADER_SUFFIXES = ('.h', '.hpp', '.inc')
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def source_files(root):
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel != '.' and (rel.split(os.sep)[0] in OUTSIDE_THE_HOUSE or rel.startswith('.')):
            dirs[:] = []
            continue
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(rel, name))


def house_include(match, top_folders):
    """The path of an include of the house, or None for a system or third-party header."""
    quoted, angled = match.groups()
    if quoted is not None:
        return quoted
    if os.path.normpath(angled).split(os.sep)[0] in top_folders:
        return angled
    return None


def check(root, drawing_path, suggest):
    drawing = read_drawing(drawing_path)
    top_folders = {name for name in os.listdir(root)
                   if os.path.isdir(os.path.join(root, name)) and not name.startswith('.')}
    by_folder = {line.folder: line for line in drawing}
    library_of_target = {}
    for line in drawing:
        for target in line.targets:
            library_of_target[target] = line
    cmake = read_cmake_targets(root)
    errors = []

    # What each folder includes of each other folder, and from which files.
    includes = collections.defaultdict(lambda: collections.defaultdict(list))
    folders_with_sources = set()
    for path in source_files(root):
        folder = os.path.dirname(path)
        folders_with_sources.add(folder)
        for number, text in enumerate(open(os.path.join(root, path), encoding='utf-8', errors='replace'), 1):
            match = INCLUDE.match(text)
            included = match and house_include(match, top_folders)
            if not included:
                continue
            target_folder = os.path.dirname(os.path.normpath(included))
            if target_folder != folder:
                includes[folder][target_folder].append((path, number))

    for folder in sorted(folders_with_sources - set(by_folder)):
        errors.append(f'{folder}: has sources but no line in {drawing_path}')
    for line in drawing:
        for target in line.targets:
            if target not in cmake:
                errors.append(f'{drawing_path}:{line.number}: no CMake target {target} (folder {line.folder})')

    drawing_graph = {line.folder: set() for line in drawing}
    for line in drawing:
        for library in line.allowed:
            if library not in library_of_target:
                errors.append(f'{drawing_path}:{line.number}: {line.folder} may include {library}, '
                              'which no line of the drawing builds')
            else:
                drawing_graph[line.folder].add(library_of_target[library].folder)
    cycle = find_cycle(drawing_graph)
    if cycle:
        errors.append('the drawing has a cycle: ' + ' -> '.join(cycle))

    folder_graph = {folder: set(targets) for folder, targets in includes.items()}
    cycle = find_cycle(folder_graph)
    if cycle:
        errors.append('the folders include each other in a cycle: ' + ' -> '.join(cycle))

    for line in drawing:
        declared = {'PUBLIC': set(), 'PRIVATE': set()}
        for target in line.targets:
            for kind in declared:
                declared[kind] |= {d for d in cmake.get(target, {}).get(kind, ()) if d in library_of_target}
        # A folder that builds a library and a program over it reaches its own library too.
        own = set(line.targets)
        linked = (declared['PUBLIC'] | declared['PRIVATE']) - own
        needed = set()
        needed_by_headers = set()
        for target_folder, places in sorted(includes.get(line.folder, {}).items()):
            target_line = by_folder.get(target_folder)
            if target_line is None:
                path, number = places[0]
                errors.append(f'{path}:{number}: includes from {target_folder}/, which no library of the '
                              'house builds')
                continue
            library = target_line.targets[0]
            needed.add(library)
            path, number = places[0]
            if library not in line.allowed:
                errors.append(f'{path}:{number}: {line.folder} includes {library} ({target_folder}/), '
                              'an arrow the drawing does not allow')
            elif library not in linked:
                errors.append(f'{path}:{number}: {line.folder} includes {library} ({target_folder}/), '
                              f'which the CMake of {",".join(line.targets)} does not link')
            header_places = [p for p in places if p[0].endswith(HEADER_SUFFIXES)]
            if header_places:
                needed_by_headers.add(library)
                only_programs = all(cmake.get(t, {}).get('program') for t in line.targets)
                if library in declared['PRIVATE'] and library not in declared['PUBLIC'] and not only_programs:
                    path, number = header_places[0]
                    errors.append(f'{path}:{number}: a header includes {library}, so '
                                  f'{line.targets[0]} must link it PUBLIC')
        if suggest:
            print(f'{line.folder}: {",".join(line.targets)} '
                  f'PUBLIC {" ".join(sorted(needed_by_headers))} '
                  f'PRIVATE {" ".join(sorted(needed - needed_by_headers))}')
        for library in sorted(linked - line.allowed):
            errors.append(f'{line.folder}: the CMake links {library}, which the drawing does not name')
        for library in sorted(line.allowed - linked):
            errors.append(f'{line.folder}: the drawing names {library}, which the CMake does not link')
        # A program may link a library for its definitions alone (the program entry, a maker that
        # registers itself); a library links only what it includes.
        if not any(cmake.get(target, {}).get('program') for target in line.targets):
            for library in sorted(linked - needed):
                errors.append(f'{line.folder}: the CMake links {library}, which none of its files includes')
            for library in sorted(declared['PUBLIC'] - needed_by_headers - own):
                errors.append(f'{line.folder}: links {library} PUBLIC, which none of its headers includes '
                              '(PRIVATE is enough)')
    return errors


def main():
    parser = check_parser(__doc__)
    parser.add_argument('--suggest', action='store_true',
                        help='also print, per folder, the PUBLIC and PRIVATE libraries its includes need')
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    os.chdir(root)
    return report('include check', check(root, args.drawing, args.suggest))


if __name__ == '__main__':
    sys.exit(main())
