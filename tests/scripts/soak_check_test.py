#!/usr/bin/env python3
"""Cases of the checks of scripts/lib/soak-check.py that hold the program's last values, each on a small
run folder of its own: the values saved at the stop and the last value written to each device, against
what the devices received and answered and what the last print shows. The program goes on between its
last print and the stop."""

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


def frame_line(direction, frame):
    return '%s %s' % (direction, ' '.join('%02X' % b for b in frame + b'\x51\x94'))


def scan_answer(address, value):
    """The device's answer to a scan: 12 bytes of scan data, block B1 in bytes 8-11."""
    return frame_line('TX', bytes([address, 0x46, ord('D')]) + bytes(range(8)) + struct.pack('<f', value))


def set_value(address, value):
    """A request that sets block B1 (scan slot 2) of the device."""
    return frame_line('RX', bytes([address, 0x46, 5, 2]) + struct.pack('<f', value))


def values_file(values, saved_at=STOP):
    """A values file as the internal device writes it: header, count, the named values, the save time."""
    body = struct.pack('<i', len(values))
    for name, value in values:
        body += struct.pack('<i', len(name) + 1) + name.encode() + b'\0' + struct.pack('<f', value)
    body += struct.pack('<Q', int((saved_at + 11644473600) * 1e7))
    return struct.pack('<III', 101, 102, len(body)) + body


def failed_checks(check_name, answers, printed, saved=(), cut=0, writes=None):
    """The failed check texts of one check of soak-check.py on a run folder: device 5 on line 1 and
    device 6 on line 2 received `writes` ({line: [B1 values]}) and answered `answers` ({line: [B1
    values]}) in the 100 s before the stop, the program's last print shows `printed` ({name: text}),
    its values file holds `saved` ([(name, value)]) less its last `cut` bytes, and it took 0.1 s to stop."""
    with tempfile.TemporaryDirectory() as out:
        events = []
        for line, values in answers.items():
            events.append((STOP - 100, 'plug %d 1 /dev/pts/%d' % (line, line)))
            with open(os.path.join(out, 'line%d-1.transcript' % line), 'w') as f:
                for i, value in enumerate((writes or {}).get(line, [])):
                    f.write('%d.500 %s\n' % (1000 * i, set_value(ADDRESS[line], value)))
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
        out_text = 'Ctl/InternalComm/247 IO: Blink=1 ADD=247 %s\n' % ' '.join(
            '%s=%s' % item for item in sorted(printed.items()))
        check = runpy.run_path(SCRIPT)
        events = check['read_events'](out)
        with redirect_stdout(io.StringIO()):
            if check_name == 'check_nv':
                check['check_nv'](out, events, out_text, [(STOP - 100, STOP + 1, 0)])
            else:
                check[check_name](out, events, out_text, STOP)
        return check['FAILED']


class ValuesFileCheckTest(unittest.TestCase):
    def run_check(self, answers, printed, saved, cut=0):
        return failed_checks('check_nv', answers, printed, saved, cut)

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


class LastWriteCheckTest(unittest.TestCase):
    """The last value written to each device against the counter the last print shows: the program
    counts and writes on until it has stopped."""

    def test_the_last_write_is_the_printed_counter_or_one_blink_more(self):
        answers = {1: [76, 81], 2: [76, 81]}
        printed = {'Count': '88', 'R1': '81', 'R2': '81'}
        cases = [('one write interval behind', [84], []), ('the counter printed', [88], []),
                 ('one blink after the last print', [89], []),
                 ('two blinks after the last print', [90], ['line 1: the last value written (90)']),
                 ('more than one write interval behind', [], ['line 1: the last value written (81)'])]
        for name, last, failures in cases:
            with self.subTest(name):
                failed = failed_checks('check_writes', answers, printed, writes={1: [76, 81] + last, 2: [81, 84]})
                self.assertEqual([f[:len(w)] for f, w in zip(failed, failures)], failures)
                self.assertEqual(len(failed), len(failures), failed)

if __name__ == '__main__':
    unittest.main()
