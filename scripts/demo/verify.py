"""Did Quivex do what it should? Judged from the virtual controller's log
alone, plus the launcher's word on how the program ended."""

from dataclasses import dataclass, field

from controller import (XINPUT_MOTOR_FULL, ReportBuffer, expected_levels, pad_active, write_fault,
                        written_levels)

# Timing bounds, in seconds. Wine on a shared machine is noisy: generous, but
# tight enough to tell "once a second" from "never" or "all the time".
BURST_GAP = 0.5         # a pause this long between two reports ends a burst
READ_WAIT = 1.0         # a report the program has not read by then was missed
PAUSE_FLOOR = 0.9       # the reconnect pause is a second
RECONNECT_LATE = 1.5    # a plugged controller is opened within a pass and a pause
CLOSE_LATE = 1.0        # a failed read closes the device at once
PAD_PICKUP_LATE = 1.6   # a new pad is driven within a pass and a pause
POLL_MEAN = (0.08, 0.2)  # XInput polling every 100 ms ...
POLL_GAP_MAX = 0.6      # ... and never a long silence while a pad is driven


@dataclass
class HostResult:
    """How the launcher saw the program end."""
    code: int = -1
    message: str = ""
    stop_ms: float = None
    exit_ms: float = None
    exit_code: int = None


@dataclass
class Verdict:
    faults: list = field(default_factory=list)
    setup: list = field(default_factory=list)   # the demo's own machinery failed
    counts: dict = field(default_factory=dict)


def at(ms):
    return f"{ms / 1000:.3f} s"


def levels_text(levels):
    return "{}/{}/main {:02x}".format(*levels)


def successful_reads(entries):
    return [e for e in entries if e.event == "hid_read" and (e.number("result", -1) or 0) > 0 and e.report]


# --- HID writes ---------------------------------------------------------------

def check_write_bytes(entries):
    faults = []
    for e in entries:
        if e.event == "hid_write":
            problem = write_fault(e.report) if e.report is not None else "no report bytes"
            if problem:
                faults.append(f"{at(e.ms)}: vibration report {e.get('report')}: {problem}")
    return faults


class Burst:
    """Non-idle reports in a row on one device, and the writes after them
    until the next non-idle report."""

    def __init__(self):
        self.reads = []      # (entry, expected levels)
        self.writes = []
        self.idle_after = False

    def ends_before(self, entry):
        return self.idle_after or (entry.ms - self.reads[-1][0].ms) / 1000 >= BURST_GAP


def judge_burst(burst, end_ms):
    faults = []
    reads, writes = burst.reads, burst.writes
    first, last = reads[0][0], reads[-1][0]
    if len(writes) > len(reads):
        faults.append(f"{at(first.ms)}-{at(last.ms)}: {len(writes)} vibration reports for {len(reads)} "
                      "non-idle reports: something other than a report woke the sender")
    for w in writes:
        asked = [levels for r, levels in reads if r.line < w.line]
        got = written_levels(w.report)
        if got not in asked:
            faults.append(f"{at(w.ms)}: vibration report carries {levels_text(got)}, which no report "
                          f"before it asked for (last asked: {levels_text(asked[-1])})")
    expected = reads[-1][1]
    tail = [w for w in writes if w.line > last.line]
    if not tail:
        if (end_ms - last.ms) / 1000 >= BURST_GAP:
            faults.append(f"{at(last.ms)}: no vibration report after the last report of a burst "
                          f"({levels_text(expected)} expected)")
    elif written_levels(tail[-1].report) != expected:
        faults.append(f"{at(tail[-1].ms)}: the last vibration report of a burst carries "
                      f"{levels_text(written_levels(tail[-1].report))}, expected {levels_text(expected)} "
                      f"for the report at {at(last.ms)}")
    return faults


def check_bursts(entries):
    """The last write of each burst carries two thirds of its last report's
    triggers and the right main level; nothing else writes (an idle report
    never does)."""
    faults = []
    buffer = ReportBuffer()
    bursts = {}

    def end(dev, ms):
        burst = bursts.pop(dev, None)
        if burst:
            faults.extend(judge_burst(burst, ms))

    for e in entries:
        dev = e.dev
        if e.event == "hid_read":
            result = e.number("result", -1)
            if result is not None and result > 0 and e.report:
                expected = expected_levels(buffer.take(e.report))
                burst = bursts.get(dev)
                if expected is None:
                    if burst:
                        burst.idle_after = True
                    continue
                if burst and burst.ends_before(e):
                    end(dev, e.ms)
                bursts.setdefault(dev, Burst()).reads.append((e, expected))
            elif result is not None and result < 0:
                end(dev, e.ms)
        elif e.event == "hid_close":
            end(dev, e.ms)
        elif e.event == "hid_write":
            burst = bursts.get(dev)
            if burst is None:
                faults.append(f"{at(e.ms)}: vibration report {e.get('report')} written "
                              "with no non-idle report before it")
            else:
                burst.writes.append(e)
    last_ms = entries[-1].ms if entries else 0
    for dev in list(bursts):
        end(dev, last_ms)
    return faults


def check_reads_prompt(entries, stop_ms):
    """Every report the controller sends while open is read within a second."""
    faults = []
    waiting = []
    for e in entries:
        if stop_ms is not None and e.ms >= stop_ms:
            break
        if waiting and (e.ms - waiting[0]) / 1000 > READ_WAIT:
            faults.append(f"{at(waiting[0])}: a report the controller sent was not read within {READ_WAIT:.0f} s")
            waiting.clear()
        if e.is_play("report") and e.get("dropped") != "1":
            waiting.append(e.ms)
        elif e.event == "hid_read" and (e.number("result", -1) or 0) > 0:
            if waiting:
                waiting.pop(0)
        elif e.event == "hid_close" or e.is_play("unplug") or (e.event == "hid_read" and e.number("result") == -1):
            waiting.clear()
    return faults


# --- losing and finding the controller --------------------------------------

def check_unplugs(entries, stop_ms):
    """An unplug fails the pending read and closes the device at once."""
    faults = []
    open_devs = set()
    for i, e in enumerate(entries):
        if e.event == "hid_open" and e.get("result") == "ok":
            open_devs.add(e.dev)
        elif e.event == "hid_close":
            open_devs.discard(e.dev)
        elif e.is_play("unplug") and (stop_ms is None or e.ms < stop_ms):
            for dev in open_devs:
                closed = next((c for c in entries[i + 1:] if c.event == "hid_close" and c.dev == dev), None)
                if closed is None or (closed.ms - e.ms) / 1000 > CLOSE_LATE:
                    faults.append(f"{at(e.ms)}: unplugged, but device {dev} was not closed "
                                  f"within {CLOSE_LATE:.0f} s")
    return faults


def check_close_then_exit(entries):
    faults = []
    for i, e in enumerate(entries):
        if e.event != "hid_close":
            continue
        for later in entries[i + 1:]:
            if later.event == "hid_exit":
                break
            if later.event == "hid_open":
                faults.append(f"{at(e.ms)}: device {e.dev} closed, but the library was not shut down "
                              "before the next open")
                break
        else:
            faults.append(f"{at(e.ms)}: device {e.dev} closed, but the library was never shut down")
    return faults


def check_open_pacing(entries, stop_ms):
    """Lost devices are looked for again once a second: never sooner."""
    faults = []
    last = None   # the last open attempt or loss
    for e in entries:
        if stop_ms is not None and e.ms >= stop_ms:
            break
        if e.event == "hid_open":
            if last is not None and (e.ms - last.ms) / 1000 < PAUSE_FLOOR:
                faults.append(f"{at(e.ms)}: hid_open only {(e.ms - last.ms) / 1000:.2f} s after "
                              f"the previous {'attempt' if last.event == 'hid_open' else 'loss'} "
                              "(once a second expected)")
            last = e
        elif e.event == "hid_close":
            last = e
    return faults


def check_reconnects(entries, stop_ms):
    """A controller plugged back in is opened again within about a second."""
    faults = []
    unplugged = False
    for i, e in enumerate(entries):
        if e.is_play("unplug"):
            unplugged = True
            continue
        if not e.is_play("plug") or not unplugged:
            continue
        unplugged = False
        if stop_ms is not None and (stop_ms - e.ms) / 1000 < RECONNECT_LATE + 0.5:
            continue
        later = entries[i + 1:]
        opened = next((o for o in later if o.event == "hid_open" and o.get("result") == "ok"), None)
        if opened is None or (stop_ms is not None and opened.ms > stop_ms):
            faults.append(f"{at(e.ms)}: plugged back in, but never opened again")
            continue
        # The engine looks again a second after its last loss or XInput poll.
        busy = [b.ms for b in entries if b.line < opened.line and
                (b.event == "hid_close" or b.event == "XInputGetState")]
        free_ms = max([e.ms] + busy)
        if (opened.ms - free_ms) / 1000 > RECONNECT_LATE:
            faults.append(f"{at(e.ms)}: plugged back in, opened only at {at(opened.ms)}")
    return faults


# --- XInput ------------------------------------------------------------------

def check_xinput_levels(entries, stop_ms):
    """Each motor setting is all or nothing and matches the state just read;
    after Stop the pad may be turned off whatever its state."""
    faults = []
    states = {}
    for e in entries:
        pad = e.number("pad")
        if e.event == "XInputGetState":
            states[pad] = e
        elif e.event == "XInputSetState":
            left, right = e.number("left"), e.number("right")
            if stop_ms is not None and e.ms >= stop_ms and left == right == 0:
                continue
            if left != right or left not in (0, XINPUT_MOTOR_FULL):
                faults.append(f"{at(e.ms)}: pad {pad} motors set to {left} and {right}: "
                              "not both off or both full")
                continue
            state = states.get(pad)
            if state is None or state.get("result") != "ok":
                faults.append(f"{at(e.ms)}: motors of pad {pad} set while the pad was not connected")
                continue
            active = pad_active(state.number("lt", 0), state.number("rt", 0), state.number("buttons", 0))
            if (left == XINPUT_MOTOR_FULL) != active:
                faults.append(f"{at(e.ms)}: pad {pad} motors {'on' if left else 'off'}, but its state "
                              f"(lt={state.get('lt')} rt={state.get('rt')} buttons={state.get('buttons')}) "
                              f"asks for {'on' if active else 'off'}")
    return faults


def drive_runs(entries):
    """Runs of motor settings of one pad with no loss in between."""
    runs, current = [], {}
    for e in entries:
        pad = e.number("pad")
        if e.event == "XInputSetState":
            current.setdefault(pad, []).append(e)
        elif (e.event == "XInputGetState" and e.get("result") != "ok") or \
                (e.event == "hid_open" and e.get("result") == "ok"):
            for key in ([pad] if e.event == "XInputGetState" else list(current)):
                if current.get(key):
                    runs.append(current.pop(key))
    runs.extend(run for run in current.values() if run)
    return runs


def check_xinput_polling(entries):
    faults = []
    for run in drive_runs(entries):
        gaps = [(b.ms - a.ms) / 1000 for a, b in zip(run, run[1:])]
        if not gaps:
            continue
        mean = sum(gaps) / len(gaps)
        pad = run[0].number("pad")
        if not POLL_MEAN[0] <= mean <= POLL_MEAN[1]:
            faults.append(f"{at(run[0].ms)}: pad {pad} polled every {mean * 1000:.0f} ms on average "
                          "(every 100 ms expected)")
        if max(gaps) > POLL_GAP_MAX:
            faults.append(f"{at(run[0].ms)}: pad {pad} left alone for {max(gaps):.2f} s while driven")
    return faults


def check_pad_pickup(entries, stop_ms):
    """With no HID device, a pad that connects (the only one) is driven soon."""
    faults = []
    hid_plugged = False
    pads = set()
    for i, e in enumerate(entries):
        if e.is_play("plug"):
            hid_plugged = True
        elif e.is_play("unplug"):
            hid_plugged = False
        elif e.is_play("pad-leave"):
            pads.discard(e.number("pad"))
        elif e.is_play("pad-connect"):
            pad = e.number("pad")
            pads.add(pad)
            if hid_plugged or len(pads) > 1:
                continue
            later = entries[i + 1:]
            closes = [c.ms for c in entries[:i] if c.event == "hid_close"]
            ready_ms = max([e.ms] + closes[-1:])
            deadline = ready_ms + PAD_PICKUP_LATE * 1000
            interrupted = any(x.ms < deadline and (x.is_play("pad-leave") or x.is_play("plug"))
                              for x in later)
            if interrupted or (stop_ms is not None and deadline > stop_ms):
                continue
            driven = any(x.event == "XInputSetState" and x.number("pad") == pad and x.ms <= deadline for x in later)
            if not driven:
                faults.append(f"{at(e.ms)}: pad {pad} connected with no HID device, but was not driven "
                              f"within {PAD_PICKUP_LATE:.1f} s")
    return faults


# --- the end -------------------------------------------------------------------

def check_shutdown(entries, host):
    """After Stop the device is closed and the library shut down; the program
    then ended through EXIT."""
    faults = []
    if host.code != 0:
        faults.append(host.message or f"the launcher failed (code {host.code})")
    if host.stop_ms is None:
        return faults
    open_devs = {}
    for e in entries:
        if e.event == "hid_open" and e.get("result") == "ok":
            open_devs[e.dev] = e
        elif e.event == "hid_close":
            open_devs.pop(e.dev, None)
    for dev in open_devs:
        faults.append(f"device {dev} was still open when the program ended")
    after = [e for e in entries if e.ms >= host.stop_ms]
    if any(e.event == "hid_close" for e in after):
        last_close = max(i for i, e in enumerate(after) if e.event == "hid_close")
        if not any(e.event == "hid_exit" for e in after[last_close:]):
            faults.append("after Stop the device was closed, but the library was not shut down")
    return faults


def check_io_on_closed(entries):
    return [f"{at(e.ms)}: {e.get('call')} on device {e.get('dev')} after its close"
            for e in entries if e.event == "io_on_closed"]


def check_setup(entries):
    """The virtual controller must be what the program loaded, or the log
    says nothing about the program."""
    problems = []
    loads = {e.get("module", "").lower(): e.get("path", "") for e in entries if e.event == "load"}
    if "hidapi.dll" not in loads:
        problems.append("the program did not load the virtual hidapi.dll")
    uses_pads = any(e.event == "play" and e.get("event", "").startswith("pad") for e in entries)
    xinput = loads.get("xinput9_1_0.dll")
    if uses_pads and (xinput is None or "system32" not in xinput.lower()):
        problems.append("the virtual xinput9_1_0.dll was not loaded from the prefix's system folder")
    return problems


def count(entries):
    reports = [e for e in entries if e.is_play("report")]
    opens = [e for e in entries if e.event == "hid_open" and e.get("result") == "ok"]
    return {
        "reports": len(reports),
        "dropped": sum(1 for e in reports if e.get("dropped") == "1"),
        "read": len(successful_reads(entries)),
        "writes": sum(1 for e in entries if e.event == "hid_write"),
        "reconnects": max(0, len(opens) - 1),
        "xinput": sum(1 for e in entries if e.event == "XInputSetState"),
    }


def verify(entries, host, unreadable=()):
    verdict = Verdict(counts=count(entries))
    verdict.setup = check_setup(entries)
    verdict.faults = [f"log line {n} is not a log line: {text!r}" for n, text in unreadable]
    stop_ms = host.stop_ms
    for faults in (check_shutdown(entries, host),
                   check_io_on_closed(entries),
                   check_write_bytes(entries),
                   check_bursts(entries),
                   check_reads_prompt(entries, stop_ms),
                   check_unplugs(entries, stop_ms),
                   check_close_then_exit(entries),
                   check_open_pacing(entries, stop_ms),
                   check_reconnects(entries, stop_ms),
                   check_xinput_levels(entries, stop_ms),
                   check_xinput_polling(entries),
                   check_pad_pickup(entries, stop_ms)):
        verdict.faults.extend(faults)
    return verdict
