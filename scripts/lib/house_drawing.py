"""The drawing of the house (cmake/library-drawing.txt) and the targets its CMake declares: read by
the include check and by the link check."""

import argparse
import os
import re
import sys

# Test programs, fuzz targets and benchmarks link whatever they exercise; they are not floors of the house.
OUTSIDE_THE_HOUSE = ('tests', 'fuzz', 'bench', 'build')
TARGET_CALL = re.compile(r'\b(trelvo_library|trelvo_program)\s*\(([^)]*)\)', re.S)
# A helper program built with plain CMake: add_executable(name ...) and target_link_libraries(name ...).
PLAIN_LINK = re.compile(r'\btarget_link_libraries\s*\(([^)]*)\)', re.S)
PLAIN_EXECUTABLE = re.compile(r'\badd_executable\s*\(\s*(\S+)')
DEPENDENCY_KEYWORDS = {'PUBLIC', 'PRIVATE', 'LIBS'}
OTHER_KEYWORDS = {'SOURCES', 'DEPS'}


class Line:
    """One line of the drawing: a folder, the targets built from it and what it may include."""

    def __init__(self, folder, targets, allowed, number):
        self.folder = folder
        self.targets = targets
        self.allowed = allowed
        self.number = number


def read_drawing(path):
    lines = []
    for number, text in enumerate(open(path, encoding='utf-8'), 1):
        text = text.split('#', 1)[0].strip()
        if not text:
            continue
        folder, rest = text.split(':', 1) if ':' in text else (text, '')
        words = rest.split()
        if not words:
            sys.exit(f'{path}:{number}: a line is "folder: target[,target] [library ...]"')
        lines.append(Line(folder.strip(), words[0].split(','), set(words[1:]), number))
    return lines


def read_cmake_targets(root):
    """The dependencies each target of the house declares: {target: {'PUBLIC': set, 'PRIVATE': set}}."""
    targets = {}
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel != '.' and (rel.split(os.sep)[0] in OUTSIDE_THE_HOUSE or rel.startswith('.')):
            dirs[:] = []
            continue
        for name in files:
            if name != 'CMakeLists.txt' and not name.endswith('.cmake'):
                continue
            path = os.path.join(folder, name)
            text = re.sub(r'#[^\n]*', '', open(path, encoding='utf-8').read())
            for call in TARGET_CALL.finditer(text):
                words = call.group(2).split()
                declared = {'PUBLIC': set(), 'PRIVATE': set(), 'program': call.group(1) == 'trelvo_program'}
                keyword = None
                for word in words[1:]:
                    if word in DEPENDENCY_KEYWORDS or word in OTHER_KEYWORDS:
                        keyword = word
                    elif keyword == 'PUBLIC':
                        declared['PUBLIC'].add(word)
                    elif keyword in ('PRIVATE', 'LIBS'):
                        declared['PRIVATE'].add(word)
                    elif keyword == 'DEPS':
                        sys.exit(f'{os.path.relpath(path, root)}: {words[0]} names DEPS; say PUBLIC or PRIVATE')
                targets[words[0]] = declared
            executables = set(PLAIN_EXECUTABLE.findall(text))
            for call in PLAIN_LINK.finditer(text):
                words = call.group(1).split()
                if not words or words[0] not in executables:
                    continue
                libraries = {w for w in words[1:] if w not in DEPENDENCY_KEYWORDS and w != 'trelvo_options'}
                targets[words[0]] = {'PUBLIC': set(), 'PRIVATE': libraries, 'program': True}
    return targets


def find_cycle(graph):
    """One cycle of `graph` ({node: set of nodes}) as a list, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 'open'
        stack.append(node)
        for after in sorted(graph.get(node, ())):
            if state.get(after) == 'open':
                return stack[stack.index(after):] + [after]
            if after not in state:
                found = visit(after)
                if found:
                    return found
        state[node] = 'done'
        stack.pop()
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check_parser(description):
    """The command line both checks share: the drawing and the source tree (this script's by default)."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--drawing', default='cmake/library-drawing.txt',
                        help='the drawing, relative to the source tree (default: %(default)s)')
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'),
                        help='the source tree (default: the one this script is in)')
    return parser


def report(check_name, errors):
    """Prints the errors to standard error; the exit status: 1 when there is one, else 0."""
    for error in errors:
        print(error, file=sys.stderr)
    if errors:
        print(f'{check_name}: {len(errors)} problem(s)', file=sys.stderr)
        return 1
    return 0
