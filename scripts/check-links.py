#!/usr/bin/env python3
"""Checks the symbols each built library of the house takes from the others against the drawing.

The include check sees what a file includes; a declaration written by hand (`int Helper();` and a call)
reaches a library without any include. This check reads the static libraries of a build with nm: each
symbol a library uses and does not define itself must come from a library its line of the drawing
(cmake/library-drawing.txt) reaches, directly or through the libraries below it. A symbol that only a
library up a floor or on another branch of the drawing defines fails the check; symbols that no
library of the house defines (the C++ and system libraries, Qt, OpenSSL) are not the drawing's.
Programs are left out: they link whatever they need and nothing links them.

  scripts/check-links.py [--build build/dev] [--nm nm]
"""

import collections
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'lib'))
from house_drawing import check_parser, read_cmake_targets, read_drawing, report  # noqa: E402

# nm's POSIX format: "name type [value size]"; these types are uses, every other type a definition.
UNDEFINED_TYPES = {'U', 'w', 'v'}


def library_path(build, line, target):
    """Where CMake put the static library of `target`: the build folder mirrors the source folders, and
    a library is declared in its folder or in one above it (forms/forms_src builds forms_entry of
    forms/forms_src/entry). A library left behind by a folder that moved elsewhere is never taken."""
    parts = line.folder.split('/')
    for end in range(len(parts), -1, -1):
        path = os.path.join(build, *parts[:end], f'lib{target}.a')
        if os.path.isfile(path):
            return path
    return os.path.join(build, line.folder, f'lib{target}.a')


def read_symbols(nm, path):
    """(defined, used) names of a static library; a name its own objects define is not a use."""
    done = subprocess.run([nm, '-g', '-P', path], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f'{path}: {nm} failed: {done.stderr.strip()}')
    defined, used = set(), set()
    for text in done.stdout.splitlines():
        words = text.split()
        if len(words) < 2 or text.endswith(':'):
            continue
        (used if words[1] in UNDEFINED_TYPES else defined).add(words[0])
    return defined, used - defined


def reachable(drawing):
    """{target: every library its line reaches down the drawing, its own targets included}."""
    line_of = {target: line for line in drawing for target in line.targets}
    reach = {}

    def below(line, seen):
        for library in line.allowed:
            if library in line_of and library not in seen:
                seen.add(library)
                below(line_of[library], seen)
        return seen

    for line in drawing:
        libraries = below(line, set(line.targets))
        for target in line.targets:
            reach[target] = libraries
    return reach


def demangle(names):
    done = subprocess.run(['c++filt'], input='\n'.join(names), capture_output=True, text=True)
    return done.stdout.splitlines() if done.returncode == 0 else list(names)


def check(root, drawing_path, build, nm):
    drawing = read_drawing(os.path.join(root, drawing_path))
    cmake = read_cmake_targets(root)
    errors = []
    built = {target: library_path(build, line, target) for line in drawing for target in line.targets
             if target in cmake and not cmake[target]['program']}
    libraries = list(built)
    missing = [target for target in libraries if not os.path.isfile(built[target])]
    if missing:
        return [f'{built[target]}: missing; build the libraries first '
                f'(cmake --build --preset dev --target {" ".join(missing)})' for target in missing]
    symbols = {target: read_symbols(nm, built[target]) for target in libraries}
    definers = collections.defaultdict(set)
    for target, (defined, _) in symbols.items():
        for name in defined:
            definers[name].add(target)
    reach = reachable(drawing)
    for target in libraries:
        wrong = collections.defaultdict(list)
        for name in sorted(symbols[target][1]):
            owners = definers.get(name)
            if owners and not owners & reach[target]:
                wrong[','.join(sorted(owners))].append(name)
        for owners, names in sorted(wrong.items()):
            errors.append(f'{target} uses {demangle(names[:1])[0]} of {owners}, which its line of '
                          f'{drawing_path} does not reach ({len(names)} symbol(s) in all): call it through a '
                          'library below, or move it down')
    return errors


def main():
    parser = check_parser(__doc__)
    parser.add_argument('--build', default='build/dev',
                        help='the build folder, relative to the source tree or absolute (default: %(default)s)')
    parser.add_argument('--nm', default='nm', help='the nm program (default: %(default)s)')
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    build = os.path.join(root, args.build)
    return report('link check', check(root, args.drawing, build, args.nm))


if __name__ == '__main__':
    sys.exit(main())
