"""The session as it plays: one line a report, what goes in and what the
motors receive, plus short lines when the controller comes and goes. What
each report and pad state was is the session judge's word (judged.py), asked
of the log as it grows."""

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
    def __init__(self, out, judge):
        self.out = out
        self.judge = judge          # judged.GrowingJudge over the log being written
        self.pending = None         # the line of a report read, waiting for its writes
        self.pending_pad = None     # (line, pad) of a pad state, waiting for its motor setting
        self.last_input_wall = 0.0
        self.loss_ms = None
        self.ended = False
        self.read_failed = False

    def emit(self, line):
        self.out.write(line + "\n")
        self.out.flush()

    def start(self):
        self.emit(HEADER)

    def emit_row(self, kind, line, draw):
        row = self.judge.rows().at(kind, line)
        if row is not None:
            self.emit(draw(row))

    def flush(self):
        if self.pending is not None:
            self.emit_row("report", self.pending, report_line)
            self.pending = None
        if self.pending_pad is not None:
            self.emit_row("padstate", self.pending_pad[0], pad_line)
            self.pending_pad = None

    def tick(self):
        """Called while waiting: a report whose writes have had time is shown."""
        if (self.pending or self.pending_pad) and time.monotonic() - self.last_input_wall > SETTLE_S:
            self.flush()

    def feed(self, e):
        handler = getattr(self, "on_" + e.event.replace("-", "_"), None)
        if e.event == "play":
            handler = getattr(self, "play_" + e.get("event", "").replace("-", "_"), None)
        if handler:
            handler(e)

    # The controller's side.
    def play_plug(self, e):
        self.flush()
        self.emit(note(e.ms, "controller plugged in"))

    def play_await_open(self, e):
        self.flush()
        waited = float(e.get("waited", "0")) / 1000
        self.emit(note(e.ms, f"the controller waited {waited:.2f} s for the program to open it"
                             + (" (in vain)" if e.get("result") == "timeout" else "")))

    def play_unplug(self, e):
        self.flush()
        self.emit(note(e.ms, "controller unplugged"))

    def play_fail_read(self, e):
        self.flush()
        self.emit(note(e.ms, "the next read will fail"))

    def play_report(self, e):
        if e.get("dropped") == "1":
            self.flush()
            self.emit_row("dropped", e.line, lambda row: f"{row.s:7.2f} │ {inputs_cell(row)} │ · dropped: no device open")

    def play_pad_connect(self, e):
        self.flush()
        self.emit(note(e.ms, f"XInput pad {e.get('pad')} connected"))

    def play_pad(self, e):
        self.flush()
        self.pending_pad = (e.line, e.number("pad"))
        self.last_input_wall = time.monotonic()

    def play_pad_leave(self, e):
        self.flush()
        self.emit(note(e.ms, f"XInput pad {e.get('pad')} left"))

    def play_end(self, e):
        self.flush()
        self.ended = True
        self.emit(note(e.ms, "session over: clicking Stop, then EXIT"))

    # The program's side.
    def on_hid_open(self, e):
        if e.get("result") != "ok":
            return
        self.flush()
        after = f", {(e.ms - self.loss_ms) / 1000:.2f} s after the loss" if self.loss_ms is not None else ""
        verb = "reconnected: " if self.loss_ms is not None else ""
        self.emit(note(e.ms, f"{verb}device {e.dev} open{after}", program=True))

    def on_hid_read(self, e):
        result = e.number("result", -1)
        if result is not None and result < 0:
            self.flush()
            self.read_failed = True
            return
        if not e.report:
            return
        self.flush()
        self.pending = e.line
        self.last_input_wall = time.monotonic()

    def on_hid_close(self, e):
        self.flush()
        if self.read_failed:
            self.loss_ms = e.ms
            self.emit(note(e.ms, f"read failed: device {e.dev} closed", program=True))
        else:
            self.emit(note(e.ms, f"{'Stop: ' if self.ended else ''}device {e.dev} closed", program=True))
        self.read_failed = False

    def on_XInputSetState(self, e):
        pad = e.number("pad")
        if self.judge.rows().at("xinput", e.line, key="first") is not None:
            self.flush()
            self.emit(note(e.ms, f"no HID device: XInput mode, driving pad {pad} every 100 ms", program=True))
        if self.pending_pad and self.pending_pad[1] == pad:
            self.emit_row("padstate", self.pending_pad[0], pad_line)
            self.pending_pad = None

    def on_XInputGetState(self, e):
        if e.get("result") != "ok" and self.judge.rows().at("xinput", e.line, key="lost") is not None:
            self.flush()
            self.loss_ms = e.ms
            self.emit(note(e.ms, f"pad {e.get('pad')} lost: looking again once a second", program=True))

    def on_io_on_closed(self, e):
        self.flush()
        self.emit(note(e.ms, f"FAULT: {e.get('call')} on closed device {e.get('dev')}", program=True))
