"""The session as a picture: the controller's inputs above, the motor levels
Quivex wrote below, on one time axis, with the HID and XInput phases and the
unplugs marked."""

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend comes first)

COLOURS = {"1": "tab:blue", "2": "tab:orange", "main": "tab:green"}
HID_SHADE, XINPUT_SHADE = "#dbe9f6", "#fde5cc"
NAN = float("nan")


def steps(points, end_s):
    """Held values as (xs, ys) for a post-step line that lasts until end_s."""
    if not points:
        return [NAN], [NAN]
    xs = [p[0] for p in points] + [end_s]
    ys = [p[1] for p in points] + [points[-1][1]]
    return xs, ys


def runs(points):
    """(x, y, run) points as one line per run, with a gap (NaN) between runs:
    between them nothing was written, and the picture should not pretend
    otherwise. A point of no run (None) stands alone."""
    xs, ys = [NAN], [NAN]
    for i, (x, y, run) in enumerate(points):
        if i and (run is None or run != points[i - 1][2]):
            xs.append(points[i - 1][0] + 0.05)
            ys.append(NAN)
        xs.append(x)
        ys.append(y)
    return xs, ys


def hid_inputs(rows):
    """What the program read, held until the next report or the device's loss."""
    points = sorted([(r.s, r.whole("lt"), r.whole("rt"), 255 if r.whole("held") else 0) for r in rows["report"]] +
                    [(span.number("to") / 1000, NAN, NAN, NAN) for span in rows["hidopen"]
                     if span.number("to") is not None], key=lambda p: p[0])
    return ([(p[0], p[1]) for p in points], [(p[0], p[2]) for p in points], [(p[0], p[3]) for p in points])


def pad_inputs(rows):
    points = sorted([(r.s, r.whole("lt"), r.whole("rt"), 255 if r.whole("held") else 0) for r in rows["padstate"]] +
                    [(e.s, NAN, NAN, NAN) for e in rows.plays("pad-leave")], key=lambda p: p[0])
    return ([(p[0], p[1]) for p in points], [(p[0], p[2]) for p in points], [(p[0], p[3]) for p in points])


def phases(rows, end_s):
    """(start, end, kind) of each stretch with a device open or a pad driven."""
    spans = [(span.number("from") / 1000, span.number("to") / 1000 if span.number("to") is not None else end_s, "HID")
             for span in rows["hidopen"]]
    spans += [(run.number("from") / 1000, run.number("to") / 1000, "XInput") for run in rows["xinput"]]
    return spans


def draw(rows, path, title, stop_s=None):
    """rows: the judge's (judged.Rows), for the script's own events and
    everything the program did."""
    end_s = max(rows.last_s, stop_s or 0) + 0.3
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(12, 6.4), dpi=100,
                                      gridspec_kw={"hspace": 0.12})

    for axis in (top, bottom):
        for start, stop, kind in phases(rows, end_s):
            axis.axvspan(start, stop, color=HID_SHADE if kind == "HID" else XINPUT_SHADE, zorder=0, lw=0)
        for e in rows.plays("plug", "unplug"):
            if e.text("event") == "unplug":
                axis.axvline(e.s, color="tab:red", ls="--", lw=1.2, zorder=1)
            else:
                axis.axvline(e.s, color="tab:gray", ls=":", lw=1.2, zorder=1)
        if stop_s is not None:
            axis.axvline(stop_s, color="black", ls="-.", lw=1.0, zorder=1)
        axis.set_ylim(-8, 285)
        axis.set_yticks([0, 85, 170, 255])
        axis.grid(axis="y", color="#dddddd", lw=0.6)

    hid_lt, hid_rt, hid_buttons_held = hid_inputs(rows)
    pad_lt, pad_rt, pad_buttons = pad_inputs(rows)
    for points, key, label in ((hid_lt, "1", "left trigger"), (hid_rt, "2", "right trigger"),
                               (hid_buttons_held, "main", "a main-motor button held")):
        top.step(*steps(points, end_s), where="post", color=COLOURS[key], lw=1.6, label=label)
    for points, key in ((pad_lt, "1"), (pad_rt, "2"), (pad_buttons, "main")):
        top.step(*steps(points, end_s), where="post", color=COLOURS[key], lw=1.6, ls="--")
    top.set_ylabel("controller input\n(0-255)")
    top.step([NAN], [NAN], color="gray", ls="--", lw=1.6, label="XInput pad (dashed)")
    top.legend(loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=8, frameon=False)

    writes = [w for w in rows["write"] if w.levels("levels") is not None]
    for index, key, label in ((0, "1", "motor 1 (from the left trigger)"), (1, "2", "motor 2 (from the right trigger)"),
                              (2, "main", "main motor")):
        points = [(w.s, w.levels("levels")[index], w.whole("burst")) for w in writes]
        bottom.step(*runs(points), where="post", color=COLOURS[key], lw=1.6, label=label, marker="o", ms=3.5)
    for field, key in (("left", "1"), ("right", "2")):
        points = [(s.s, s.whole(field) * 255 / s.whole("of"), s.whole("drive")) for s in rows["setting"]]
        bottom.step(*runs(points), where="post", color=COLOURS[key], lw=1.6,
                    ls="--" if field == "left" else ":", label=f"pad motor {field} (XInput)")
    bottom.set_ylabel("motor level written\n(0-255; pad: full = 255)")
    bottom.set_xlabel("seconds since Quivex started")
    bottom.legend(loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=8, frameon=False)
    bottom.set_xlim(0, end_s)

    label_phases(top, rows, end_s, stop_s)
    fig.suptitle(title, fontsize=11)
    fig.savefig(path, bbox_inches="tight")
    plt.close(fig)


def label_phases(axis, rows, end_s, stop_s):
    """Names on the shaded stretches and the marks, above the top panel."""
    y = 1.01
    for start, stop, kind in phases(rows, end_s):
        axis.text((start + stop) / 2, y, kind + (" mode" if kind == "XInput" else ""),
                  transform=axis.get_xaxis_transform(), ha="center", va="bottom", fontsize=8,
                  color="#1f4e79" if kind == "HID" else "#9c4a00")
    for e in rows.plays("plug", "unplug"):
        if e.text("event") == "unplug":
            axis.text(e.s, 0.97, " unplug", transform=axis.get_xaxis_transform(), color="tab:red",
                      fontsize=8, va="top")
        else:
            axis.text(e.s, 0.97, " plug", transform=axis.get_xaxis_transform(), color="tab:gray",
                      fontsize=8, va="top")
    if stop_s is not None:
        axis.text(stop_s, 0.97, " Stop", transform=axis.get_xaxis_transform(), fontsize=8, va="top")
