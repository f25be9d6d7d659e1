"""What the session judge (quivex-session-judge, built from virtual/script/judge/) says
each moment of the session was: every report (idle, the levels it asked for,
what was written), every pad state and the setting that answered it, every
write and setting, the stretches with a device open or a pad driven, the
script's other events as played, and the log's extent. The judge is the one
reader of the log: the live view and the picture draw these lines and decide
nothing themselves; the lines are described in docs/virtual-controller.md."""

import os
import subprocess

ROW_KINDS = ("report", "dropped", "padstate", "write", "setting", "hidopen", "xinput", "play", "log")


class Row:
    """One row line: its kind and its key=value words."""

    def __init__(self, kind, words):
        self.kind = kind
        self.fields = dict(word.partition("=")[::2] for word in words)

    def text(self, key):
        value = self.fields.get(key, "-")
        return None if value == "-" else value

    def number(self, key):
        value = self.text(key)
        return None if value is None else float(value)

    def whole(self, key):
        value = self.text(key)
        return None if value is None else int(value)

    def levels(self, key):
        """'170/0/255' as (170, 0, 255); None for '-' (and for 'idle')."""
        value = self.text(key)
        if value is None or "/" not in value:
            return None
        return tuple(int(part) for part in value.split("/"))

    @property
    def ms(self):
        return self.number("ms")

    @property
    def s(self):
        return self.ms / 1000.0

    @property
    def line(self):
        return self.whole("line")


class Rows:
    """The row lines of one run of the judge, by kind and by log line."""

    def __init__(self, lines=()):
        self.by_kind = {kind: [] for kind in ROW_KINDS}
        self._by_line = {}
        for text in lines:
            kind, *words = text.split()
            if kind not in self.by_kind:
                continue
            row = Row(kind, words)
            self.by_kind[kind].append(row)
            for key in ("line", "first", "lost", "closed"):
                if row.text(key) is not None:
                    self._by_line.setdefault((kind, key, row.whole(key)), row)

    def __getitem__(self, kind):
        return self.by_kind[kind]

    def at(self, kind, line, key="line"):
        """The row of that kind whose key (line, first, lost, closed) is that log line."""
        return self._by_line.get((kind, key, line))

    def plays(self, *events):
        """The script's events of those names, as played."""
        return [row for row in self["play"] if row.text("event") in events]

    @property
    def last_s(self):
        """The time of the log's last line; 0 for a log with none."""
        return self["log"][0].number("last") / 1000 if self["log"] else 0.0

    def moments(self, after=0):
        """(line, what, row) in log order, for each moment after that log line
        that the live view shows: a report read or dropped, a pad state, an
        event of the script, a device opened or closed, a pad driven or lost."""
        found = [(row.line, kind, row) for kind in ("report", "dropped", "play") for row in self[kind]]
        found += [(row.line, "pad", row) for row in self["padstate"] if row.text("event") == "pad"]
        found += [(row.line, "open", row) for row in self["hidopen"]]
        found += [(row.whole("closed"), "close", row) for row in self["hidopen"] if row.text("closed") is not None]
        found += [(row.whole("first"), "driven", row) for row in self["xinput"]]
        found += [(row.whole("lost"), "lost", row) for row in self["xinput"] if row.text("lost") is not None]
        return sorted((moment for moment in found if moment[0] > after), key=lambda moment: moment[0])


class GrowingJudge:
    """The judge's rows for a log still being written, run again only when
    the log has grown since."""

    def __init__(self, judge, log):
        self.command = [str(judge), str(log), "--growing", "--rows"]
        self.log = log
        self._size = None
        self._rows = Rows()

    def rows(self):
        try:
            size = os.path.getsize(self.log)
        except OSError:
            return self._rows
        if size != self._size:
            done = subprocess.run(self.command, capture_output=True, text=True)
            # Faults and setup problems come after the rows; only bad input has none.
            if done.returncode != 2:
                self._size = size
                self._rows = Rows(done.stdout.splitlines())
        return self._rows
