#!/usr/bin/env python3
"""Cases of scripts/check-links.py on small libraries compiled for the case: calls down the drawing pass,
a call written by hand up a floor or across to a sibling is named.

  check_links_test.py [compiler [ar [nm]]]   (default: c++ ar nm)
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'check-links.py')
TOOLS = (sys.argv[1:] + ['c++', 'ar', 'nm'][len(sys.argv) - 1:])[:3]

DRAWING = """\
base:  base
net:   net   base
disk:  disk  base
app:   app   net
tool:  tool  app
"""

CMAKE = {
    'base': 'trelvo_library(base SOURCES Text.cpp)',
    'net': 'trelvo_library(net SOURCES Socket.cpp PUBLIC base)',
    'disk': 'trelvo_library(disk SOURCES File.cpp PRIVATE base)',
    'app': 'trelvo_library(app SOURCES App.cpp PUBLIC net)',
    'tool': 'trelvo_program(tool SOURCES Tool.cpp LIBS app)',
}

# app reaches base only through net: a call two floors down is still down the drawing.
SOURCES = {
    'base/Text.cpp': '#include <cstring>\nint TextLength(const char* t) { return (int)std::strlen(t); }\n',
    'net/Socket.cpp': 'int TextLength(const char*);\nint SocketSend() { return TextLength("ab"); }\n',
    'disk/File.cpp': 'int TextLength(const char*);\nint FileWrite() { return TextLength("a"); }\n',
    'app/App.cpp': 'int SocketSend();\nint TextLength(const char*);\n'
                   'int AppRun() { return SocketSend() + TextLength("x"); }\n',
}


class CheckLinksTest(unittest.TestCase):
    def run_check(self, sources=None, build_only=None):
        compiler, ar, nm = TOOLS
        with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as build:
            os.makedirs(os.path.join(root, 'cmake'))
            with open(os.path.join(root, 'cmake', 'library-drawing.txt'), 'w') as out:
                out.write(DRAWING)
            for folder, text in CMAKE.items():
                os.makedirs(os.path.join(root, folder), exist_ok=True)
                with open(os.path.join(root, folder, 'CMakeLists.txt'), 'w') as out:
                    out.write(text + '\n')
            for path, text in {**SOURCES, **(sources or {})}.items():
                library = path.split('/')[0]
                if build_only is not None and library not in build_only:
                    continue
                source = os.path.join(root, path)
                with open(source, 'w') as out:
                    out.write(text)
                os.makedirs(os.path.join(build, library), exist_ok=True)
                obj = os.path.join(build, library, os.path.basename(path) + '.o')
                subprocess.run([compiler, '-c', source, '-o', obj], check=True)
                subprocess.run([ar, 'rcs', os.path.join(build, library, f'lib{library}.a'), obj], check=True)
            done = subprocess.run([sys.executable, SCRIPT, '--root', root, '--build', build, '--nm', nm],
                                  capture_output=True, text=True)
            return done.returncode, done.stderr

    def test_calls_down_the_drawing_pass(self):
        self.assertEqual(self.run_check(), (0, ''))

    def test_a_call_written_by_hand_outside_the_drawing_fails(self):
        cases = {
            'up a floor': ('base/Text.cpp', 'int AppRun();\nint TextLength(const char*) { return AppRun(); }\n',
                           'base uses AppRun() of app'),
            'across to a sibling': ('net/Socket.cpp', 'int FileWrite();\nint SocketSend() { return FileWrite(); }\n',
                                    'net uses FileWrite() of disk'),
        }
        for case, (path, text, words) in cases.items():
            with self.subTest(case=case):
                code, errors = self.run_check(sources={path: text})
                self.assertEqual(code, 1, errors)
                self.assertIn(words, errors)
                self.assertIn('does not reach', errors)

    def test_a_library_not_built_is_named(self):
        code, errors = self.run_check(build_only={'base', 'net', 'app'})
        self.assertEqual(code, 1, errors)
        self.assertIn('libdisk.a: missing; build the libraries first', errors)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
