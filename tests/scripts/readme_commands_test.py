#!/usr/bin/env python3
"""What scripts/check-readme.sh takes for the commands of a page (scripts/lib/readme-commands.awk): the
lines of its indented code blocks, and never the text of a list item, whose continued and nested lines
are indented too. The README and the pages it links must give no command that is not one."""

import os
import subprocess
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
AWK = os.path.join(ROOT, 'scripts', 'lib', 'readme-commands.awk')


def commands_of(*pages):
    """The commands the check takes from the pages' texts, in order."""
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for number, text in enumerate(pages):
            path = os.path.join(folder, f'page{number}.md')
            with open(path, 'w') as page:
                page.write(text)
            paths.append(path)
        run = subprocess.run(['awk', '-f', AWK] + paths, capture_output=True, text=True, check=True)
    return run.stdout.splitlines()


class ReadmeCommandsTest(unittest.TestCase):
    def test_a_code_block_after_a_paragraph(self):
        self.assertEqual(commands_of('Build it:\n\n    scripts/test.sh\n    scripts/run.sh --tcp\n\nThen look.\n'),
                         ['scripts/test.sh', 'scripts/run.sh --tcp'])

    def test_a_block_split_by_a_blank_line_is_one(self):
        self.assertEqual(commands_of('Text:\n\n    one\n\n    two\n'), ['one', 'two'])

    def test_indented_text_of_a_list_item_is_no_command(self):
        page = ('- Replies behind a gateway: when it says so\n'
                '  it, so until the answer is settled:\n'
                '  - a read is asked twice in a row and the second reply is taken (it answers the first\n'
                '    second, and either is this read\'s answer). The gateway\'s 0x0B to the first ask\n'
                '    stands: under this request\'s id;\n'
                '  - a write goes out\n'
                '    (of that device, else of any).\n'
                '\n'
                '    A paragraph of the first item, after a blank line.\n'
                '- Next item\n')
        self.assertEqual(commands_of(page), [])

    def test_a_paragraph_at_the_margin_ends_the_list(self):
        page = '- an item\n  its text\n\nRun:\n\n    scripts/check-readme.sh\n'
        self.assertEqual(commands_of(page), ['scripts/check-readme.sh'])

    def test_a_continued_paragraph_line_is_no_command(self):
        self.assertEqual(commands_of('Some text that goes on\n    indented by four\n'), [])

    def test_each_page_starts_afresh(self):
        self.assertEqual(commands_of('- an item\n', 'Run:\n\n    scripts/run.sh\n'), ['scripts/run.sh'])

    def test_the_readme_and_the_pages_it_links(self):
        # Every command taken from the real pages is one the README shows as such.
        readme = os.path.join(ROOT, 'README.md')
        reference = os.path.join(ROOT, 'docs', 'reference.md')
        run = subprocess.run(['awk', '-f', AWK, readme, reference], capture_output=True, text=True, check=True)
        for line in run.stdout.splitlines():
            self.assertRegex(line, r'^(scripts/|build/release/bin/|cmake |received=)', line)


if __name__ == '__main__':
    unittest.main()
