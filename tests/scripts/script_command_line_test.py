#!/usr/bin/env python3
"""Every script in scripts/ turned down by a command line it cannot take: the usage, then the reason as
the last line, and the exit code 2, before any work starts (nothing is installed, built or run)."""

import os
import subprocess
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts')

# (script, arguments, the last line of its errors)
CASES = [
    ('check-format.sh', ['--bogus'], 'check-format: unknown argument --bogus (this script takes none)'),
    ('test.sh', ['--bogus'], 'test: unknown argument --bogus (this script takes none)'),
    ('test.sh', ['fast'], 'test: unknown argument fast (this script takes none)'),
    ('install-deps.sh', ['--bogus'], 'install-deps: unknown argument --bogus (this script takes none)'),
    ('install-deps.sh', ['-y'], 'install-deps: unknown argument -y (this script takes none)'),
    ('run.sh', ['--bogus'], 'run: unknown argument --bogus (this script takes none)'),
    ('test-unprivileged.sh', ['--bogus'], 'test-unprivileged: unknown option --bogus'),
    ('test-unprivileged.sh', ['build/dev', 'more'], 'test-unprivileged: one argument at most, the build folder'),
    ('check-readme.sh', ['--bogus'], 'check-readme: unknown option --bogus'),
    ('check-readme.sh', ['a', 'b'], 'check-readme: one argument at most, the folder to clone into'),
    ('fuzz.sh', ['--bogus'], "fuzz: the number of seconds must be a whole number from 1, not '--bogus'"),
    ('fuzz.sh', ['0'], "fuzz: the number of seconds must be a whole number from 1, not '0'"),
    ('fuzz.sh', ['5', '6'], 'fuzz: one argument at most, the number of seconds'),
    ('soak-controller.sh', ['--bogus'], 'soak-controller: unknown argument --bogus'),
    ('soak-controller.sh', ['--minutes'], 'soak-controller: --minutes needs a value'),
    ('soak-controller.sh', ['--minutes', 'x'], "soak-controller: 'x' is not a whole number"),
    ('try-fieldsim.sh', ['--bogus'], 'try-fieldsim: unknown argument --bogus'),
    ('try-fieldsim.sh', ['--tcp', 'more'], 'try-fieldsim: one argument at most'),
]


class ScriptCommandLineTest(unittest.TestCase):
    def test_each_wrong_command_line_ends_with_its_reason_and_two(self):
        for script, args, last_line in CASES:
            with self.subTest(script=script, args=args):
                # A PATH without sudo, apt-get or cmake: a script that went on would fail otherwise.
                run = subprocess.run(['bash', os.path.join(SCRIPTS, script)] + args, capture_output=True,
                                     text=True, timeout=60, env={'PATH': '/usr/bin:/bin', 'HOME': '/nonexistent'},
                                     stdin=subprocess.DEVNULL)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertEqual(run.stdout, '')
                lines = run.stderr.rstrip('\n').split('\n')
                self.assertEqual(lines[-1], last_line, run.stderr)
                self.assertIn(script, run.stderr.split(last_line)[0], 'the usage comes before the reason')

    def test_the_include_check_refuses_an_unknown_argument_alike(self):
        run = subprocess.run(['python3', os.path.join(SCRIPTS, 'check-includes.py'), '--bogus'],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn('usage:', run.stderr)
        self.assertIn('--bogus', run.stderr.rstrip('\n').split('\n')[-1])


if __name__ == '__main__':
    unittest.main()
