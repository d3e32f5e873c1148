#!/usr/bin/env python3
"""Cases of scripts/check-includes.py, each on a small tree of its own: a tree that keeps the drawing
passes, and each way of breaking it is named."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'check-includes.py')

DRAWING = """\
base:  base
net:   net   base
app:   app   base net
"""

CMAKE = {
    'base': 'trelvo_library(base SOURCES ${sources})',
    'net': 'trelvo_library(net SOURCES ${sources} PUBLIC base)',
    'app': 'trelvo_library(app SOURCES ${sources} PUBLIC net PRIVATE base)',
}

FILES = {
    'base/Text.h': '#pragma once\n',
    'base/Text.cpp': '#include "base/Text.h"\n',
    'net/Socket.h': '#pragma once\n#include "base/Text.h"\n',
    'net/Socket.cpp': '#include "net/Socket.h"\n',
    'app/App.h': '#pragma once\n#include "net/Socket.h"\n',
    'app/App.cpp': '#include "app/App.h"\n#include "base/Text.h"\n',
    'tests/app/AppTest.cpp': '#include "app/App.h"\n',
}


class CheckIncludesTest(unittest.TestCase):
    def run_check(self, files=None, cmake=None, drawing=DRAWING):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, 'cmake'))
            with open(os.path.join(root, 'cmake', 'library-drawing.txt'), 'w') as out:
                out.write(drawing)
            for folder, text in {**CMAKE, **(cmake or {})}.items():
                os.makedirs(os.path.join(root, folder), exist_ok=True)
                with open(os.path.join(root, folder, 'CMakeLists.txt'), 'w') as out:
                    out.write(text + '\n')
            for path, text in {**FILES, **(files or {})}.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), 'w') as out:
                    out.write(text)
            done = subprocess.run([sys.executable, SCRIPT, '--root', root], capture_output=True, text=True)
            return done.returncode, done.stderr

    def assert_fails(self, words, **change):
        code, errors = self.run_check(**change)
        self.assertEqual(code, 1, errors)
        self.assertIn(words, errors)

    def test_a_tree_that_keeps_the_drawing_passes(self):
        code, errors = self.run_check()
        self.assertEqual((code, errors), (0, ''))

    def test_an_include_upwards_is_an_arrow_the_drawing_does_not_allow(self):
        for form in ('#include "app/App.h"\n', '#include <app/App.h>\n', '  #  include<app/App.h>\n'):
            with self.subTest(form=form):
                self.assert_fails('base includes app (app/), an arrow the drawing does not allow',
                                  files={'base/Text.cpp': form})

    def test_a_header_of_the_system_in_angles_is_no_include_of_the_house(self):
        code, errors = self.run_check(files={'base/Text.cpp': '#include <vector>\n#include <sys/socket.h>\n'})
        self.assertEqual((code, errors), (0, ''))

    def test_an_include_the_drawing_allows_but_the_cmake_does_not_link(self):
        self.assert_fails('app includes base (base/), which the CMake of app does not link',
                          cmake={'app': 'trelvo_library(app SOURCES ${sources} PUBLIC net)'})

    def test_a_header_needs_its_library_linked_public(self):
        self.assert_fails('a header includes net, so app must link it PUBLIC',
                          cmake={'app': 'trelvo_library(app SOURCES ${sources} PRIVATE net base)'})

    def test_a_public_link_no_header_needs(self):
        self.assert_fails('links base PUBLIC, which none of its headers includes',
                          cmake={'app': 'trelvo_library(app SOURCES ${sources} PUBLIC net base)'})

    def test_a_helper_program_of_plain_cmake_is_held_to_its_links(self):
        helper = {'tool': 'add_executable(tool Tool.cpp)\ntarget_link_libraries(tool PRIVATE trelvo_options net)'}
        drawing = DRAWING + 'tool:  tool  base net\n'
        self.assert_fails('tool includes base (base/), which the CMake of tool does not link',
                          cmake=helper, drawing=drawing,
                          files={'tool/Tool.h': '#include "base/Text.h"\n', 'tool/Tool.cpp': '#include "net/Socket.h"\n'})
        helper['tool'] = helper['tool'].replace('net)', 'net base)')
        code, errors = self.run_check(cmake=helper, drawing=drawing,
                                      files={'tool/Tool.h': '#include "base/Text.h"\n',
                                             'tool/Tool.cpp': '#include "net/Socket.h"\n'})
        self.assertEqual((code, errors), (0, ''), 'a program links what its headers include PRIVATE')

    def test_a_link_nothing_includes(self):
        self.assert_fails('app: the CMake links base, which none of its files includes',
                          files={'app/App.cpp': '#include "app/App.h"\n'})

    def test_a_cmake_link_the_drawing_does_not_name(self):
        self.assert_fails('net: the CMake links app, which the drawing does not name',
                          cmake={'net': 'trelvo_library(net SOURCES ${sources} PUBLIC base PRIVATE app)'})

    def test_folders_that_include_each_other(self):
        drawing = DRAWING.replace('net:   net   base', 'net:   net   base app')
        cmake = {'net': 'trelvo_library(net SOURCES ${sources} PUBLIC base PRIVATE app)'}
        files = {'net/Socket.cpp': '#include "net/Socket.h"\n#include "app/App.h"\n'}
        self.assert_fails('the drawing has a cycle: app -> net -> app', files=files, cmake=cmake, drawing=drawing)
        self.assert_fails('the folders include each other in a cycle: app -> net -> app',
                          files=files, cmake=cmake, drawing=drawing)

    def test_a_folder_of_sources_missing_from_the_drawing(self):
        self.assert_fails('extra: has sources but no line in',
                          files={'extra/Extra.cpp': '#include "base/Text.h"\n'})

    def test_an_include_of_a_test_folder_from_a_library(self):
        self.assert_fails('includes from tests/app/, which no library of the house builds',
                          files={'app/App.cpp': '#include "app/App.h"\n#include "base/Text.h"\n'
                                                '#include "tests/app/Fixture.h"\n'})

    def test_the_old_single_dependency_list_is_refused(self):
        self.assert_fails('app names DEPS; say PUBLIC or PRIVATE',
                          cmake={'app': 'trelvo_library(app SOURCES ${sources} DEPS net base)'})


if __name__ == '__main__':
    unittest.main()
