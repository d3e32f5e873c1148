#!/usr/bin/env python3
"""Cases of the values-file check of scripts/lib/soak-check.py, each on a small run folder of its own:
the values the internal device saved at the stop against the reads the devices answered and the last
print, the way the controller's soak run leaves them."""

import io
import os
import runpy
import struct
import tempfile
import unittest
from contextlib import redirect_stdout

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'lib', 'soak-check.py')
ADDRESS = {1: 5, 2: 6}
STOP = 1797534458.5


def scan_answer(address, value):
    """A transcript line of the device's answer to a scan: 12 bytes of scan data, block B1 in bytes 8-11."""
    data = bytes(range(8)) + struct.pack('<f', value)
    return 'TX ' + ' '.join('%02X' % b for b in bytes([address, 0x46, ord('D')]) + data + b'\x51\x94')


def values_file(values, saved_at=STOP):
    """A values file as the internal device writes it: header, count, the named values, the save time."""
    body = struct.pack('<i', len(values))
    for name, value in values:
        body += struct.pack('<i', len(name) + 1) + name.encode() + b'\0' + struct.pack('<f', value)
    body += struct.pack('<Q', int((saved_at + 11644473600) * 1e7))
    return struct.pack('<III', 101, 102, len(body)) + body


class ValuesFileCheckTest(unittest.TestCase):
    def run_check(self, answers, printed, saved, cut=0):
        """Failed check texts of a run whose devices answered `answers` ({line: [B1 values]}), whose
        last print shows `printed` ({name: text}) and whose values file holds `saved` ([(name, value)]),
        less its last `cut` bytes."""
        with tempfile.TemporaryDirectory() as out:
            events = []
            for line, values in answers.items():
                events.append((STOP - 100, 'plug %d 1 /dev/pts/%d' % (line, line)))
                with open(os.path.join(out, 'line%d-1.transcript' % line), 'w') as f:
                    for i, value in enumerate(values):
                        f.write('%d.000 RX %02X 46 04 52 62\n' % (1000 * i, ADDRESS[line]))
                        f.write('%d.040 %s\n' % (1000 * i, scan_answer(ADDRESS[line], value)))
            events.append((STOP, 'exit 0 0.1'))
            with open(os.path.join(out, 'events.tsv'), 'w') as f:
                f.writelines('%.3f %s\n' % event for event in events)
            os.makedirs(os.path.join(out, 'home', 'data'))
            with open(os.path.join(out, 'home', 'data', 'Ctl.InternalComm-247.bin'), 'wb') as f:
                data = values_file(saved)
                f.write(data[:len(data) - cut])
            out_text = 'Ctl/InternalComm/247 IO: Blink=1 Count=86 ADD=247 %s W1=86 W2=86\n' % ' '.join(
                '%s=%s' % item for item in sorted(printed.items()))
            check = runpy.run_path(SCRIPT)
            with redirect_stdout(io.StringIO()):
                check['check_nv'](out, check['read_events'](out), out_text, [(STOP - 100, STOP + 1, 0)])
            return check['FAILED']

    def test_a_save_of_the_read_printed_last_or_of_a_later_read_passes(self):
        answers = {1: [71, 76, 76, 81, 81], 2: [76, 81]}
        for printed_r1 in ('81', '76'):
            with self.subTest(last_print_shows=printed_r1):
                failed = self.run_check(answers, {'R1': printed_r1, 'R2': '81'}, [('R1', 81), ('R2', 81)])
                self.assertEqual(failed, [])

    def test_a_save_that_lost_or_changed_a_read_fails(self):
        answers = {1: [71, 76, 81], 2: [76, 81]}
        printed = {'R1': '81', 'R2': '81'}
        whole = [('R1', 81), ('R2', 81)]
        cases = [
            ('older than the last print', printed, [('R1', 76), ('R2', 81)], 0,
             'R1 saved as 76: device 5 answered 81 from'),
            ('a value the device never answered', printed, [('R1', 81), ('R2', 81.5)], 0,
             'R2 saved as 81.5: device 6 answered 81 from'),
            ('newer than any answer', printed, [('R1', 86), ('R2', 81)], 0, 'R1 saved as 86: device 5'),
            ('a read block left out', printed, [('R1', 81)], 0, "read blocks' values, R1, R2 (it holds R1)"),
            ('cut short', printed, whole, 3, 'the values file reads whole: its 43 bytes end before'),
            ('a last print without the value', {'R1': '?', 'R2': '81'}, whole, 0,
             'R1 saved as 81: device 5 answered nothing from the read the last print shows (R1=?)'),
        ]
        for name, shown, saved, cut, words in cases:
            with self.subTest(name):
                failed = self.run_check(answers, shown, saved, cut)
                self.assertEqual(len(failed), 1, failed)
                self.assertIn(words, failed[0])

if __name__ == '__main__':
    unittest.main()
