#!/usr/bin/env python3
"""Checks a finished run of scripts/soak-controller.sh: soak-check.py OUT-DIR.

Reads the run's events (events.tsv: real times of plugs, unplugs, clock offsets, the start and the
exit), the program's prints (controller.out, with the history it read back at the end), its standard
error (controller.err, each line prefixed with the real time it came), its daily logs (home/LOGS) and
the simulators' transcripts. Prints a summary; exits 1 when a check failed.
"""
import datetime
import glob
import math
import os
import re
import struct
import sys

HOLD_OFF = 60.0  # a device that failed is left alone this long (the run-time's documented hold-off)
PERIOD = 1.0  # the recorder's period for this small project
PRINT_INTERVAL = 1.0  # the script runs the program with --interval 1000
BLINK_PERIOD = 2.0  # the counter counts the blinks of a 2 s PWM
ADDRESS = {1: 5, 2: 6}
COMM = {1: "COM1", 2: "COM2"}
READS = {"R1": 1, "R2": 2}  # the internal device's blocks that read block B1 of a line's device
FAILED = []


def check(ok, text):
    print(("  ok   " if ok else "  FAIL ") + text)
    if not ok:
        FAILED.append(text)


def read_events(out):
    events = []
    with open(os.path.join(out, "events.tsv")) as f:
        for line in f:
            parts = line.split()
            events.append((float(parts[0]), parts[1], parts[2:]))
    return events


def clock_phases(events, end):
    """[(real start, real end, offset seconds)] in order."""
    steps = [(t, int(args[0])) for t, kind, args in events if kind == "clock"]
    return [(t, steps[i + 1][0] if i + 1 < len(steps) else end, off) for i, (t, off) in enumerate(steps)]


def offset_at(phases, real):
    for start, end, off in phases:
        if start <= real < end:
            return off
    return phases[-1][2]


def wall_to_real(phases, wall):
    """The real time of a wall time the program read, taking the phase whose window holds it."""
    best = None
    for start, end, off in phases:
        real = wall - off
        if start - 3 <= real <= end + 3:
            return real
        if best is None or abs(real - start) < abs(best - start):
            best = real
    return best


def parse_wall(text):
    return datetime.datetime.strptime(text, "%m/%d/%Y %I:%M:%S %p").replace(
        tzinfo=datetime.timezone.utc).timestamp()


def outages(events, line, end):
    """Real spans [(unplug, replug, documented end of the outage)] of a line."""
    spans = []
    down = None
    for t, kind, args in events:
        if kind == "unplug" and int(args[0]) == line:
            down = t
        elif kind == "plug" and int(args[0]) == line and down is not None:
            # The first failed scan suspends the device for the hold-off; each retry before the
            # line is back suspends it again.
            tries = max(1, math.ceil((t - down - 1.0) / (HOLD_OFF + 1.0)))
            spans.append((down, t, max(t, down + 1.0 + tries * (HOLD_OFF + 1.0))))
            down = None
    if down is not None:
        spans.append((down, end, end))
    return spans


def machine_stalls(out):
    """[(real time, seconds)]: where the machine's steady clock stood while its wall clock went on
    (a virtual machine held by its host). The program then runs for none of that time."""
    path = os.path.join(out, "clocks.tsv")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        samples = [tuple(float(x) for x in line.split()[:2]) for line in f if len(line.split()) >= 2]
    stalls = []
    for (wall1, steady1), (wall2, steady2) in zip(samples, samples[1:]):
        held = (wall2 - wall1) - (steady2 - steady1)
        if held > 2.0:
            stalls.append((wall2, held))
    return stalls


def check_process(events):
    print("The program")
    died = [t for t, kind, _ in events if kind == "died"]
    check(not died, "kept running to the end" + (" (it died)" if died else ""))
    exits = [args for _, kind, args in events if kind == "exit"]
    if exits:
        code, seconds = exits[0][0], float(exits[0][1])
        check(code == "0", "ended with exit code 0 on SIGTERM (got %s)" % code)
        check(seconds < 5.0, "ended %.2f s after SIGTERM (within 5 s)" % seconds)


def last_print(out_text):
    prints = re.findall(r"^Ctl/InternalComm/\d+ IO: (.*)$", out_text, re.M)
    values = {}
    if prints:
        for pair in prints[-1].split():
            name, _, value = pair.partition("=")
            values[name] = value
    return values


def transcript_frames(path, direction, size):
    """The first `size` bytes of each frame a simulator received ("RX") or sent ("TX"), in order;
    shorter frames are left out."""
    frames = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 + size and parts[1] == direction:
                frames.append([int(b, 16) for b in parts[2:2 + size]])
    return frames


def transcript_writes(path, address):
    """The values of set-value requests (function 70, sub 5) into scan slot 2 (block B1)."""
    return [struct.unpack("<f", bytes(frame[4:8]))[0] for frame in transcript_frames(path, "RX", 10)
            if frame[0] == address and frame[1] == 0x46 and frame[2] == 5 and frame[3] == 2]


def transcript_answers(path, address):
    """The value of block B1 (scan slot 2, bytes 8-11 of the scan data) in each of the device's answers
    to a scan (function 70, answer code 'D'): what the program read from the device, in order."""
    return [struct.unpack("<f", bytes(frame[11:15]))[0] for frame in transcript_frames(path, "TX", 15)
            if frame[0] == address and frame[1] == 0x46 and frame[2] == ord("D")]


def line_transcripts(out, events, line):
    """[(real plug time, generation, transcript path)] of a line's simulators, in the order they ran."""
    return [(t, int(args[1]), os.path.join(out, "line%d-%s.transcript" % (line, args[1])))
            for t, kind, args in events if kind == "plug" and int(args[0]) == line]


def first_ident_ms(path, address):
    """Milliseconds from the simulator's start to the first identification (function 70, sub 3) of the
    device: scanning starts again with it. Writes handed over by other ports come in the hold-off too."""
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) > 4 and parts[1] == "RX" and int(parts[2], 16) == address and parts[3:5] == ["46", "03"]:
                return float(parts[0])
    return None


def check_resumption(out, events, end):
    print("Lines taken up again after a replug")
    for line in (1, 2):
        generation_at = {int(args[1]): t for t, kind, args in events if kind == "plug" and int(args[0]) == line}
        for down, back, documented in outages(events, line, end):
            if back >= end:
                continue
            generation = max(g for g, t in generation_at.items() if t <= back + 0.01)
            path = os.path.join(out, "line%d-%d.transcript" % (line, generation))
            first = first_ident_ms(path, ADDRESS[line]) if os.path.exists(path) else None
            if first is None:
                check(False, "line %d, fieldsim #%d: never identified" % (line, generation))
                continue
            resumed = generation_at[generation] + first / 1000.0
            check(documented - 3 <= resumed <= documented + 6,
                  "line %d, fieldsim #%d: scanned again %.0f s after the unplug, the hold-off says %.0f s" %
                  (line, generation, resumed - down, documented - down))


def check_writes(out, events, out_text, end):
    print("Writes across ports")
    final = last_print(out_text)
    count = float(final.get("Count", "nan"))
    # The program counts and writes on after its last print until it has stopped: by the blinks of
    # at most one print interval and the time it took to stop.
    stopping = [float(args[1]) for _, kind, args in events if kind == "exit" and len(args) > 1]
    later = math.ceil((PRINT_INTERVAL + (stopping[0] if stopping else 0.0)) / BLINK_PERIOD)
    for line in (1, 2):
        unplugs = {int(args[1]): t for t, kind, args in events if kind == "unplug" and int(args[0]) == line}
        all_values = []
        for t, generation, path in line_transcripts(out, events, line):
            values = transcript_writes(path, ADDRESS[line]) if os.path.exists(path) else []
            lived = unplugs.get(generation, end) - t
            # After a replug the device waits out its hold-off, then the next write comes within the
            # block's interval (10 s).
            if lived > HOLD_OFF + 30:
                check(bool(values), "line %d, fieldsim #%d (up %.0f s) received writes: %d, last %s" %
                      (line, generation, lived, len(values), values[-1] if values else "-"))
            all_values += values
        check(all(b >= a for a, b in zip(all_values, all_values[1:])),
              "line %d: the counter written never went backwards (%d writes)" % (line, len(all_values)))
        last = all_values[-1] if all_values else float("nan")
        check(count - 6 <= last <= count + later, "line %d: the last value written (%g) is the counter at the "
              "last print (%g), less at most one write interval, or at most %d more counted after that print" %
              (line, last, count, later))
        read = float(final.get("R%d" % line, "nan"))
        check(read in all_values[-2:], "line %d: the value read back at the end (R%d=%g) is one the device got"
              % (line, line, read))


def read_nv_file(path):
    """{name: value} and the save time (Unix seconds) of a simulated device's values file; ValueError
    when the file does not read whole."""
    with open(path, "rb") as f:
        data = f.read()
    values = {}
    try:
        length, count = struct.unpack_from("<Ii", data, 8)
        at = 16
        for _ in range(count):
            size = struct.unpack_from("<i", data, at)[0]
            name = data[at + 4:at + 4 + size].split(b"\0")[0].decode()
            values[name] = struct.unpack_from("<f", data, at + 4 + size)[0]
            at += 8 + size
        filetime = struct.unpack_from("<Q", data, at)[0]
    except struct.error:
        raise ValueError("its %d bytes end before its save time" % len(data))
    if length != len(data) - 12 or at + 8 != len(data):
        raise ValueError("its %d bytes are not the 12-byte header and the %d-byte record the header "
                         "announces" % (len(data), length))
    return values, filetime / 1e7 - 11644473600


def answers_since_print(printed, answers):
    """The device's answers from the last one that shows the value `printed` (as the program prints
    it) to the end; none when no answer shows it."""
    for at in range(len(answers) - 1, -1, -1):
        if "%g" % answers[at] == printed:
            return answers[at:]
    return []


def check_nv(out, events, out_text, phases):
    print("Non-volatile values")
    path = os.path.join(out, "home", "data", "Ctl.InternalComm-247.bin")
    check(os.path.exists(path), "the internal device's values file was written")
    if not os.path.exists(path):
        return
    try:
        values, saved = read_nv_file(path)
    except ValueError as damage:
        check(False, "the values file reads whole: %s" % damage)
        return
    check(sorted(values) == sorted(READS), "the values file holds the read blocks' values, %s (it holds %s)" %
          (", ".join(sorted(READS)), ", ".join(sorted(values)) or "none"))
    final = last_print(out_text)
    for name, line in sorted(READS.items()):
        if name not in values:
            continue
        answers = []
        for _, _, transcript in line_transcripts(out, events, line):
            if os.path.exists(transcript):
                answers += transcript_answers(transcript, ADDRESS[line])
        since = answers_since_print(final.get(name), answers)
        shown = ["%g" % a for i, a in enumerate(since) if i == 0 or a != since[i - 1]]
        if len(shown) > 6:
            shown[3:-3] = ["..."]
        # The program goes on reading between its last print and the stop: the value saved is the
        # read the print shows or one of the device's answers after it.
        check(values[name] in since, "%s saved as %g: device %d answered %s from the read the last print "
              "shows (%s=%s) to the stop" % (name, values[name], ADDRESS[line],
                                            ", ".join(shown) or "nothing", name,
                                            final.get(name)))
    stop = [t for t, kind, _ in events if kind == "exit"]
    if stop:
        wall = stop[0] + offset_at(phases, stop[0])
        check(abs(saved - wall) < 10, "saved at the stop, by the program's clock (%+.0f s)" % (saved - wall))


def check_history(events, out_text, phases, end, stalls):
    print("History of Ctl/COM1/5")
    head = re.search(r"^History of Ctl/COM1/5: (\d+) records in (\d+) segment", out_text, re.M)
    check(head is not None, "the program printed the history it recorded")
    if not head:
        return
    records = re.findall(r"^(\d+/\d+/\d+ \d+:\d+:\d+ [AP]M)  B0=", out_text[head.start():], re.M)
    walls = [parse_wall(r) for r in records]
    starts = [t for t, kind, _ in events if kind == "start"]
    spans = outages(events, 1, end)
    stop = min([t for t, kind, _ in events if kind == "exit"] or [end])
    total_expected = 0
    total_found = 0
    total_missed = 0
    for index, (start, finish, off) in enumerate(phases):
        start = max(start, starts[0] + 2.0)  # the first scan identifies the device
        finish = min(finish, stop)
        up = finish - start
        lost = 0
        for down, _, back in spans:
            overlap = min(finish, back) - max(start, down)
            if overlap > 0:
                up -= overlap
                lost += 1
        held = sum(seconds for at, seconds in stalls if start <= at <= finish)
        up -= held
        expected = max(0, int(up / PERIOD))
        inside = sorted(w for w in walls if start + off - 1.5 <= w <= finish + off + 1.5)
        found = len(inside)
        # The line is scanned once a second, as often as the recorder records: when the two run in
        # step, a write that delays a scan leaves a period without a sample, and so without a record
        # (the recorder's rule). Such single missing seconds are counted apart from real losses.
        missed = sum(1 for a, b in zip(inside, inside[1:]) if b - a == 2 * PERIOD)
        slack = 3 + 4 * lost
        total_expected += expected
        total_found += found
        total_missed += missed
        check(abs(found + missed - expected) <= slack,
              "clock %+d s (real %s to %s): %d records and %d single periods without a sample, %d expected "
              "(+-%d; %d outage(s) of the line%s)" % (off, stamp(start), stamp(finish), found, missed, expected,
                                                      slack, lost,
                                                      "; the machine stood still %.0f s" % held if held else ""))
    check(len(walls) == int(head.group(1)), "the count printed (%s) is the records listed (%d)" %
          (head.group(1), len(walls)))
    outside = len(walls) - total_found
    check(outside == 0, "every record lies in the time of a clock phase (%d outside)" % outside)
    print("  records: %d found, %d expected; %d single periods without a sample" %
          (len(walls), total_expected, total_missed))


def stamp(real):
    return datetime.datetime.fromtimestamp(real, datetime.timezone.utc).strftime("%H:%M:%S")


def read_stderr(out):
    lines = []
    with open(os.path.join(out, "controller.err"), errors="replace") as f:
        for line in f:
            t, _, text = line.rstrip("\n").partition(" ")
            lines.append((float(t), text))
    return lines


def read_daily_logs(out, phases):
    lines = []
    for path in sorted(glob.glob(os.path.join(out, "home", "LOGS", "*_log_*.txt"))):
        day = re.search(r"_(\d{8})_\d+\.txt$", path).group(1)
        with open(path, errors="replace") as f:
            for line in f:
                m = re.match(r"([AP]M) (\d\d):(\d\d):(\d\d)\.(\d+):([EWI]):(.*)", line)
                if not m:
                    continue
                hour = int(m.group(2)) % 12 + (12 if m.group(1) == "PM" else 0)
                wall = datetime.datetime.strptime(day, "%Y%m%d").replace(
                    hour=hour, minute=int(m.group(3)), second=int(m.group(4)),
                    tzinfo=datetime.timezone.utc).timestamp() + int(m.group(5)) / 1000.0
                lines.append((wall_to_real(phases, wall), m.group(7)))
    return lines


def reported(lines, since, until, pattern):
    return any(since <= t <= until and re.search(pattern, text) for t, text in lines)


def check_reports(out, events, phases, end):
    print("Faults reported")
    err = read_stderr(out)
    log = read_daily_logs(out, phases)
    for sink, lines in (("stderr", err), ("daily log", log)):
        for line in (1, 2):
            link = r"/l%d: No such file" % line
            for down, back, _ in outages(events, line, end):
                check(reported(lines, down, down + 15, link),
                      "%s: line %d lost at %s" % (sink, line, stamp(down)))
                back_text = r"(/l%d\b|%s|Dev\(0?%d\)).*(back|resum|again|restor|reconnect|recover)|" \
                    r"(back|resum|again|restor|reconnect|recover).*(/l%d\b|%s|Dev\(0?%d\))" % (
                    line, COMM[line], ADDRESS[line], line, COMM[line], ADDRESS[line])
                check(reported(lines, back, back + HOLD_OFF + 15, back_text),
                      "%s: line %d back at %s" % (sink, line, stamp(back)))
        previous = 0
        for t, kind, args in events:
            if kind != "clock":
                continue
            step = int(args[0]) - previous
            previous = int(args[0])
            if step == 0:
                continue
            text = r"clock was set %s by %d s" % ("back" if step < 0 else "forward", abs(step))
            check(reported(lines, t - 1, t + 10, text), "%s: clock set %s by %d s at %s" %
                  (sink, "back" if step < 0 else "forward", abs(step), stamp(t)))
    routine = {}
    for _, text in err:
        m = re.match(r"trelvo_controller: (error|warning): (.*)", text)
        if m:
            key = re.sub(r"\d+", "N", m.group(0))
            routine[key] = routine.get(key, 0) + 1
    print("Kinds of error and warning lines on stderr (digits as N), with their counts:")
    for key, n in sorted(routine.items(), key=lambda kv: -kv[1]):
        print("  %5d  %s" % (n, key[:200]))


def main():
    if len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        sys.exit(0)
    if len(sys.argv) != 2:
        print("soak-check.py: expected one argument, the run's folder\n" + __doc__.strip(), file=sys.stderr)
        sys.exit(2)
    out = sys.argv[1]
    events = read_events(out)
    end = events[-1][0]
    with open(os.path.join(out, "controller.out"), errors="replace") as f:
        out_text = f.read()
    phases = clock_phases(events, end)
    unplugs = sum(1 for _, kind, _ in events if kind == "unplug")
    start = [t for t, kind, _ in events if kind == "start"][0]
    print("soak of trelvo_controller: %.1f min, %d unplug/replug cycles, %d clock steps" %
          ((end - start) / 60.0, unplugs, len(phases) - 1))
    check_process(events)
    check_writes(out, events, out_text, end)
    check_resumption(out, events, end)
    check_nv(out, events, out_text, phases)
    stalls = machine_stalls(out)
    for at, seconds in stalls:
        print("the machine stood still %.0f s before %s (its steady clock behind its wall clock)" %
              (seconds, stamp(at)))
    check_history(events, out_text, phases, end, stalls)
    check_reports(out, events, phases, end)
    print("%d check(s) failed" % len(FAILED) if FAILED else "every check passed")
    sys.exit(1 if FAILED else 0)


if __name__ == "__main__":
    main()
