"""The session as it plays: one line a report, what goes in and what the
motors receive, plus short lines when the controller comes and goes."""

import time

from controller import XINPUT_MOTOR_FULL, ReportBuffer, expected_levels, hid_buttons, xinput_button_names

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
    text = "+".join(names) if names else "·"
    return (text if len(text) <= 11 else text[:10] + "…").ljust(11)


HEADER = ("   time │ LT in        RT in        buttons     │ motor 1      motor 2      main\n"
          "────────┼──────────────────────────────────────────┼──────────────────────────────────")


def report_line(ms, report, writes):
    inputs = f"{level(report[8])} {level(report[9])} {buttons_cell(hid_buttons(report))}"
    if expected_levels(report) is None:
        out = "· idle: nothing written"
    elif not writes:
        out = "· merged into the next write"
    else:
        w = writes[-1]
        main = "█ ON" if w[4] else "· off"
        out = f"{level(w[2])} {level(w[3])} {main}"
    return f"{ms / 1000:7.2f} │ {inputs} │ {out}"


def motor(value):
    text = "max" if value == XINPUT_MOTOR_FULL else str(value)
    return f"{text:>3} {bar(value, XINPUT_MOTOR_FULL)}"


def pad_line(ms, pad, lt, rt, buttons, setting):
    inputs = f"{level(lt)} {level(rt)} {buttons_cell(xinput_button_names(buttons))}"
    if setting is None:
        out = "· not driven"
    else:
        left, right = setting
        out = f"{motor(left)} {motor(right)} pad {pad}"
    return f"{ms / 1000:7.2f} │ {inputs} │ {out}"


def note(ms, text, program=False):
    """A moment: the controller's (──) or the program's answer (→)."""
    return f"{ms / 1000:7.2f} {'  →' if program else '──'} {text}"


class LiveView:
    def __init__(self, out):
        self.out = out
        self.buffer = ReportBuffer()
        self.pending = None         # (ms, report, writes) waiting for its writes
        self.pending_pad = None     # (ms, pad, lt, rt, buttons) waiting for its motor setting
        self.last_input_wall = 0.0
        self.loss_ms = None
        self.driving = None         # the pad driven in XInput mode
        self.ended = False
        self.read_failed = False

    def emit(self, line):
        self.out.write(line + "\n")
        self.out.flush()

    def start(self):
        self.emit(HEADER)

    def flush(self):
        if self.pending:
            self.emit(report_line(*self.pending))
            self.pending = None
        if self.pending_pad:
            self.emit(pad_line(*self.pending_pad, None))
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
        if e.get("dropped") == "1" and e.report:
            self.flush()
            report = bytes(e.report) + bytes(16)
            inputs = f"{level(report[8])} {level(report[9])} {buttons_cell(hid_buttons(report))}"
            self.emit(f"{e.ms / 1000:7.2f} │ {inputs} │ · dropped: no device open")

    def play_pad_connect(self, e):
        self.flush()
        self.emit(note(e.ms, f"XInput pad {e.get('pad')} connected"))

    def play_pad(self, e):
        self.flush()
        self.pending_pad = (e.ms, e.number("pad"), e.number("lt", 0), e.number("rt", 0), e.number("buttons", 0))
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
        self.driving = None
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
        self.pending = (e.ms, self.buffer.take(e.report), [])
        self.last_input_wall = time.monotonic()

    def on_hid_write(self, e):
        if self.pending and e.report:
            self.pending[2].append(e.report)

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
        setting = (e.number("left", 0), e.number("right", 0))
        if self.driving != pad:
            self.flush()
            self.driving = pad
            self.emit(note(e.ms, f"no HID device: XInput mode, driving pad {pad} every 100 ms", program=True))
        if self.pending_pad and self.pending_pad[1] == pad:
            self.emit(pad_line(*self.pending_pad, setting))
            self.pending_pad = None

    def on_XInputGetState(self, e):
        if e.get("result") != "ok" and self.driving == e.number("pad"):
            self.flush()
            self.driving = None
            self.loss_ms = e.ms
            self.emit(note(e.ms, f"pad {e.get('pad')} lost: looking again once a second", program=True))

    def on_io_on_closed(self, e):
        self.flush()
        self.emit(note(e.ms, f"FAULT: {e.get('call')} on closed device {e.get('dev')}", program=True))
