"""The session as a picture: the controller's inputs above, the motor levels
Quivex wrote below, on one time axis, with the HID and XInput phases and the
unplugs marked."""

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend comes first)

from controller import (XINPUT_MOTOR_FULL, ReportBuffer, hid_buttons, pad_active,  # noqa: E402
                        written_levels)

COLOURS = {"1": "tab:blue", "2": "tab:orange", "main": "tab:green"}
HID_SHADE, XINPUT_SHADE = "#dbe9f6", "#fde5cc"
NAN = float("nan")
# Writes further apart than this belong to different bursts: no line between.
BURST_BREAK_S = 0.15


def steps(points, end_s):
    """Held values as (xs, ys) for a post-step line that lasts until end_s."""
    if not points:
        return [NAN], [NAN]
    xs = [p[0] for p in points] + [end_s]
    ys = [p[1] for p in points] + [points[-1][1]]
    return xs, ys


def bursts(points):
    """Written levels, with a gap (NaN) where writes pause: between bursts
    nothing was written, and the picture should not pretend otherwise."""
    xs, ys = [NAN], [NAN]
    for i, (x, y) in enumerate(points):
        if i and x - points[i - 1][0] > BURST_BREAK_S:
            xs.append(points[i - 1][0] + 0.05)
            ys.append(NAN)
        xs.append(x)
        ys.append(y)
    return xs, ys


def drive_runs(entries):
    """Runs of motor settings of one pad with no loss in between: the XInput
    phases to shade."""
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


def hid_inputs(entries):
    """What the program read, held until the next report or the device's loss."""
    buffer = ReportBuffer()
    lt, rt, buttons = [], [], []
    for e in entries:
        report = None
        if e.event == "hid_read" and (e.number("result", -1) or 0) > 0 and e.report:
            report = buffer.take(e.report)
        elif e.event == "hid_close":
            for series in (lt, rt, buttons):
                series.append((e.s, NAN))
        if report is not None:
            lt.append((e.s, report[8]))
            rt.append((e.s, report[9]))
            buttons.append((e.s, 255 if hid_buttons(report) else 0))
    return lt, rt, buttons


def pad_inputs(entries):
    lt, rt, buttons = [], [], []
    for e in entries:
        if e.is_play("pad-leave"):
            for series in (lt, rt, buttons):
                series.append((e.s, NAN))
        elif e.is_play("pad") or e.is_play("pad-connect"):
            state = (e.number("lt", 0), e.number("rt", 0), e.number("buttons", 0))
            lt.append((e.s, state[0]))
            rt.append((e.s, state[1]))
            buttons.append((e.s, 255 if pad_active(0, 0, state[2]) else 0))
    return lt, rt, buttons


def phases(entries, end_s):
    """(start, end, kind) of each stretch with a device open or a pad driven."""
    spans, opened = [], {}
    for e in entries:
        if e.event == "hid_open" and e.get("result") == "ok":
            opened[e.dev] = e.s
        elif e.event == "hid_close" and e.dev in opened:
            spans.append((opened.pop(e.dev), e.s, "HID"))
    spans += [(start, end_s, "HID") for start in opened.values()]
    spans += [(run[0].s, run[-1].s + 0.1, "XInput") for run in drive_runs(entries)]
    return spans


def draw(entries, path, title, stop_s=None):
    end_s = max([e.s for e in entries] + [stop_s or 0]) + 0.3
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(12, 6.4), dpi=100,
                                      gridspec_kw={"hspace": 0.12})

    for axis in (top, bottom):
        for start, stop, kind in phases(entries, end_s):
            axis.axvspan(start, stop, color=HID_SHADE if kind == "HID" else XINPUT_SHADE, zorder=0, lw=0)
        for e in entries:
            if e.is_play("unplug"):
                axis.axvline(e.s, color="tab:red", ls="--", lw=1.2, zorder=1)
            elif e.is_play("plug"):
                axis.axvline(e.s, color="tab:gray", ls=":", lw=1.2, zorder=1)
        if stop_s is not None:
            axis.axvline(stop_s, color="black", ls="-.", lw=1.0, zorder=1)
        axis.set_ylim(-8, 285)
        axis.set_yticks([0, 85, 170, 255])
        axis.grid(axis="y", color="#dddddd", lw=0.6)

    hid_lt, hid_rt, hid_buttons_held = hid_inputs(entries)
    pad_lt, pad_rt, pad_buttons = pad_inputs(entries)
    for points, key, label in ((hid_lt, "1", "left trigger"), (hid_rt, "2", "right trigger"),
                               (hid_buttons_held, "main", "A/B/X/Y/LS/RS held")):
        top.step(*steps(points, end_s), where="post", color=COLOURS[key], lw=1.6, label=label)
    for points, key in ((pad_lt, "1"), (pad_rt, "2"), (pad_buttons, "main")):
        top.step(*steps(points, end_s), where="post", color=COLOURS[key], lw=1.6, ls="--")
    top.set_ylabel("controller input\n(0-255)")
    top.step([NAN], [NAN], color="gray", ls="--", lw=1.6, label="XInput pad (dashed)")
    top.legend(loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=8, frameon=False)

    writes = [e for e in entries if e.event == "hid_write" and e.report and len(e.report) >= 5]
    for index, key, label in ((0, "1", "motor 1 (2/3 of left)"), (1, "2", "motor 2 (2/3 of right)"),
                              (2, "main", "main motor")):
        points = [(e.s, written_levels(e.report)[index]) for e in writes]
        bottom.step(*bursts(points), where="post", color=COLOURS[key], lw=1.6, label=label, marker="o", ms=3.5)
    settings = [e for e in entries if e.event == "XInputSetState"]
    for field, key in (("left", "1"), ("right", "2")):
        points = [(e.s, e.number(field, 0) * 255 / XINPUT_MOTOR_FULL) for e in settings]
        bottom.step(*bursts(points), where="post", color=COLOURS[key], lw=1.6,
                    ls="--" if field == "left" else ":", label=f"pad motor {field} (XInput)")
    bottom.set_ylabel("motor level written\n(0-255; pad: full = 255)")
    bottom.set_xlabel("seconds since Quivex started")
    bottom.legend(loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=8, frameon=False)
    bottom.set_xlim(0, end_s)

    label_phases(top, entries, end_s, stop_s)
    fig.suptitle(title, fontsize=11)
    fig.savefig(path, bbox_inches="tight")
    plt.close(fig)


def label_phases(axis, entries, end_s, stop_s):
    """Names on the shaded stretches and the marks, above the top panel."""
    y = 1.01
    for start, stop, kind in phases(entries, end_s):
        axis.text((start + stop) / 2, y, kind + (" mode" if kind == "XInput" else ""),
                  transform=axis.get_xaxis_transform(), ha="center", va="bottom", fontsize=8,
                  color="#1f4e79" if kind == "HID" else "#9c4a00")
    for e in entries:
        if e.is_play("unplug"):
            axis.text(e.s, 0.97, " unplug", transform=axis.get_xaxis_transform(), color="tab:red",
                      fontsize=8, va="top")
        elif e.is_play("plug"):
            axis.text(e.s, 0.97, " plug", transform=axis.get_xaxis_transform(), color="tab:gray",
                      fontsize=8, va="top")
    if stop_s is not None:
        axis.text(stop_s, 0.97, " Stop", transform=axis.get_xaxis_transform(), fontsize=8, va="top")
