"""The session as it plays: one line a report, what goes in and what the
motors receive, plus short lines when the controller comes and goes. All of
it is the session judge's word (judged.py), asked of the log as it grows."""

import time

BAR_CELLS = 8
EIGHTHS = " ▏▎▍▌▋▊▉█"
# A line waits this long (wall clock) for the writes its report causes.
SETTLE_S = 0.2


def bar(value, full=255):
    """value out of full as a bar of BAR_CELLS cells, to an eighth of a cell."""
    eighths = round(max(0, min(value, full)) * BAR_CELLS * 8 / full)
    whole, rest = divmod(eighths, 8)
    return ("█" * whole + (EIGHTHS[rest] if rest else "")).ljust(BAR_CELLS)


def level(value, full=255):
    return f"{value:3d} {bar(value, full)}"


def buttons_cell(names):
    text = names or "·"
    return (text if len(text) <= 11 else text[:10] + "…").ljust(11)


HEADER = ("   time │ LT in        RT in        buttons     │ motor 1      motor 2      main\n"
          "────────┼──────────────────────────────────────────┼──────────────────────────────────")


def inputs_cell(row):
    return f"{level(row.whole('lt'))} {level(row.whole('rt'))} {buttons_cell(row.text('buttons'))}"


def report_line(row):
    """A report the program read, as the judge says it was."""
    wrote = row.levels("wrote")
    if wrote is not None:
        out = f"{level(wrote[0])} {level(wrote[1])} {'█ ON' if wrote[2] else '· off'}"
    elif row.text("asks") == "idle":
        out = "· idle: nothing written"
    else:
        out = "· merged into the next write"
    return f"{row.s:7.2f} │ {inputs_cell(row)} │ {out}"


def motor(value, full):
    text = "max" if value == full else str(value)
    return f"{text:>3} {bar(value, full)}"


def pad_line(row):
    """A pad state the script played, and the setting that answered it."""
    setting = row.levels("set")
    if setting is None:
        out = "· not driven"
    else:
        full = row.whole("of")
        out = f"{motor(setting[0], full)} {motor(setting[1], full)} pad {row.text('pad')}"
    return f"{row.s:7.2f} │ {inputs_cell(row)} │ {out}"


def note(ms, text, program=False):
    """A moment: the controller's (──) or the program's answer (→)."""
    return f"{ms / 1000:7.2f} {'  →' if program else '──'} {text}"


class LiveView:
    """Follows the judge's rows of the log as it grows (judged.GrowingJudge)
    and prints each moment once, in log order."""

    def __init__(self, out, judge):
        self.out = out
        self.judge = judge
        self.shown = 0              # the last log line whose moment has been shown
        self.pending = None         # the line of a report read, waiting for its writes
        self.pending_pad = None     # the line of a pad state, waiting for its motor setting
        self.last_input_wall = 0.0
        self.loss_ms = None
        self.ended = False

    def emit(self, line):
        self.out.write(line + "\n")
        self.out.flush()

    def start(self):
        self.emit(HEADER)

    def flush(self, rows=None):
        rows = rows or self.judge.rows()
        if self.pending is not None:
            row = rows.at("report", self.pending)
            if row is not None:
                self.emit(report_line(row))
            self.pending = None
        if self.pending_pad is not None:
            row = rows.at("padstate", self.pending_pad)
            if row is not None:
                self.emit(pad_line(row))
            self.pending_pad = None

    def tick(self):
        """Called while waiting: a report whose writes have had time is shown."""
        if (self.pending or self.pending_pad) and time.monotonic() - self.last_input_wall > SETTLE_S:
            self.flush()

    def poll(self):
        """Shows what the log gained since the last look, as the judge reads it."""
        rows = self.judge.rows()
        for line, what, row in rows.moments(after=self.shown):
            self.pad_answered(rows, before=line)
            self.shown = line
            getattr(self, "on_" + what)(row, rows)
        self.pad_answered(rows)

    def pad_answered(self, rows, before=None):
        """A pending pad state whose setting came (before that log line) is shown."""
        if self.pending_pad is None:
            return
        row = rows.at("padstate", self.pending_pad)
        answer = row.whole("answer") if row is not None else None
        if answer is not None and (before is None or answer < before):
            self.emit(pad_line(row))
            self.pending_pad = None

    # The controller's side. Only an event it notes flushes: the others
    # (hold-writes, measure, ...) must not print a report's line before its
    # write has come.
    def on_play(self, row, rows):
        event = row.text("event")
        text = {
            "plug": lambda: "controller plugged in",
            "await-open": lambda: f"the controller waited {row.number('waited') / 1000:.2f} s for the program to open it"
                                  + (" (in vain)" if row.whole("timeout") else ""),
            "unplug": lambda: "controller unplugged",
            "fail-read": lambda: "the next read will fail",
            "pad-connect": lambda: f"XInput pad {row.text('pad')} connected",
            "pad-leave": lambda: f"XInput pad {row.text('pad')} left",
            "end": lambda: "session over: clicking Stop, then EXIT",
        }.get(event)
        if text is None:
            return
        self.flush(rows)
        if event == "end":
            self.ended = True
        self.emit(note(row.ms, text()))

    def on_dropped(self, row, rows):
        self.flush(rows)
        self.emit(f"{row.s:7.2f} │ {inputs_cell(row)} │ · dropped: no device open")

    def on_pad(self, row, rows):
        self.flush(rows)
        self.pending_pad = row.line
        self.last_input_wall = time.monotonic()

    # The program's side.
    def on_report(self, row, rows):
        self.flush(rows)
        self.pending = row.line
        self.last_input_wall = time.monotonic()

    def on_open(self, row, rows):
        self.flush(rows)
        after = f", {(row.number('from') - self.loss_ms) / 1000:.2f} s after the loss" if self.loss_ms is not None else ""
        verb = "reconnected: " if self.loss_ms is not None else ""
        self.emit(note(row.number("from"), f"{verb}device {row.text('dev')} open{after}", program=True))

    def on_close(self, row, rows):
        self.flush(rows)
        if row.whole("failed"):
            self.loss_ms = row.number("to")
            self.emit(note(row.number("to"), f"read failed: device {row.text('dev')} closed", program=True))
        else:
            self.emit(note(row.number("to"), f"{'Stop: ' if self.ended else ''}device {row.text('dev')} closed",
                           program=True))

    def on_driven(self, row, rows):
        self.flush(rows)
        self.emit(note(row.number("from"), f"no HID device: XInput mode, driving pad {row.text('pad')} every 100 ms",
                       program=True))

    def on_lost(self, row, rows):
        self.flush(rows)
        self.loss_ms = row.number("to")
        self.emit(note(row.number("to"), f"pad {row.text('pad')} lost: looking again once a second", program=True))
