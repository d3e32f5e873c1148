#!/usr/bin/env python3
"""Every script in scripts/ turned down by a command line it cannot take: the usage, then the reason as
the last line, and the exit code 2, before any work starts (nothing is installed, built or run).

The scripts run from a copy of scripts/ in a folder of their own, with a PATH that holds only the plain
tools they need to read their command line: every step that does work (apt-get, sudo, cmake, ctest,
git, clang-format, ...) is a tripwire there that records its call and fails. A script that goes on
past a command line it should refuse therefore fails the test at once, by name, and touches neither
this tree nor the machine."""

import os
import shutil
import subprocess
import tempfile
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

# What a script may run while it reads its command line and prints its usage.
PLAIN_TOOLS = ['bash', 'env', 'dirname', 'basename', 'awk', 'sed', 'grep', 'cat', 'date', 'id', 'tr', 'head',
               'tail', 'python3']
# The steps the scripts take once their command line is read, what those steps start, and the plain
# tools that the scripts only use after that (the first of them to run stops a script that went on).
TRIPWIRES = ['apt-get', 'sudo', 'dpkg-query', 'dpkg', 'cmake', 'ctest', 'ninja', 'make', 'git', 'clang-format',
             'cc', 'c++', 'gcc', 'g++', 'clang', 'clang++', 'setpriv', 'timeout', 'socat', 'faketime', 'Xvfb',
             'nproc', 'mkdir', 'rm', 'cp', 'mv', 'ln', 'chown', 'chmod', 'mktemp']

# A refusal takes a fraction of a second; a script that went on is stopped well before ctest's limit.
LIMIT_SECONDS = 10


class Sandbox:
    """A copy of scripts/ with a PATH of plain tools and tripwires."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix='script-command-line-')
        shutil.copytree(SCRIPTS, os.path.join(self.root, 'scripts'))
        self.bin = os.path.join(self.root, 'bin')
        os.mkdir(self.bin)
        self.tripped = os.path.join(self.root, 'tripped.txt')
        for tool in PLAIN_TOOLS:
            found = shutil.which(tool)
            if found is None:
                raise unittest.SkipTest(f'{tool} is not installed')
            os.symlink(found, os.path.join(self.bin, tool))
        for step in TRIPWIRES:
            path = os.path.join(self.bin, step)
            with open(path, 'w') as wire:
                wire.write(f'#!{shutil.which("bash")}\n'
                           f'echo "{step} $*" >>"{self.tripped}"\n'
                           f'echo "tripwire: {step} ran" >&2\n'
                           'exit 97\n')
            os.chmod(path, 0o755)

    def run(self, command, *args):
        """Runs a script of the copy (bash NAME.sh, python3 NAME.py) with the arguments."""
        interpreter = 'python3' if command.endswith('.py') else 'bash'
        try:
            return subprocess.run([os.path.join(self.bin, interpreter), os.path.join(self.root, 'scripts', command)]
                                  + list(args), capture_output=True, text=True, timeout=LIMIT_SECONDS,
                                  env={'PATH': self.bin, 'HOME': '/nonexistent'}, stdin=subprocess.DEVNULL,
                                  cwd=self.root)
        except subprocess.TimeoutExpired as late:
            raise AssertionError(f'{command} {" ".join(args)} still ran after {LIMIT_SECONDS} s: it went on past its '
                                 f'command line; its output so far:\n{late.stdout}\n{late.stderr}') from None

    def steps_run(self):
        """The tripwires that went off, one 'step arguments' line each, and forgets them."""
        if not os.path.exists(self.tripped):
            return ''
        with open(self.tripped) as lines:
            text = lines.read()
        os.remove(self.tripped)
        return text

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class ScriptCommandLineTest(unittest.TestCase):
    def setUp(self):
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.remove)

    def assertNothingRan(self, what, run):
        steps = self.sandbox.steps_run()
        if steps:
            self.fail(f'{what} went on past its command line and ran:\n{steps}its output:\n{run.stdout}{run.stderr}')

    def test_each_wrong_command_line_ends_with_its_reason_and_two(self):
        for script, args, last_line in CASES:
            with self.subTest(script=script, args=args):
                run = self.sandbox.run(script, *args)
                self.assertNothingRan(f'{script} {" ".join(args)}', run)
                self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
                self.assertEqual(run.stdout, '')
                lines = run.stderr.rstrip('\n').split('\n')
                self.assertEqual(lines[-1], last_line, run.stderr)
                self.assertIn(script, run.stderr.split(last_line)[0], 'the usage comes before the reason')

    def test_the_include_check_refuses_an_unknown_argument_alike(self):
        run = self.sandbox.run('check-includes.py', '--bogus')
        self.assertNothingRan('check-includes.py --bogus', run)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn('usage:', run.stderr)
        self.assertIn('--bogus', run.stderr.rstrip('\n').split('\n')[-1])

    def test_the_tripwires_catch_a_script_that_goes_on(self):
        # The sandbox's own check: a script that takes its arguments and works is stopped and named.
        with open(os.path.join(self.sandbox.root, 'scripts', 'goes-on.sh'), 'w') as script:
            script.write('set -euo pipefail\ncd "$(dirname "$0")/.."\nscripts/install-deps.sh\n')
        run = self.sandbox.run('goes-on.sh', '--bogus')
        self.assertNotEqual(run.returncode, 0)
        self.assertNotEqual(self.sandbox.steps_run(), '')


if __name__ == '__main__':
    unittest.main()
