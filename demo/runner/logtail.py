"""The virtual controller's log (docs/virtual-controller.md), read as it grows,
for the live view and the picture."""

import os
from dataclasses import dataclass, field


@dataclass(frozen=True)
class Entry:
    ms: float                 # since the program started
    event: str
    fields: dict = field(default_factory=dict)
    line: int = 0

    @property
    def s(self):
        return self.ms / 1000.0

    def get(self, key, default=None):
        return self.fields.get(key, default)

    def number(self, key, default=None):
        value = self.fields.get(key)
        if value is None:
            return default
        try:
            return int(value, 0)
        except ValueError:
            return default

    @property
    def report(self):
        """The report's bytes, or None when the line carries none."""
        text = self.fields.get("report")
        if text is None:
            return None
        try:
            return bytes(int(b, 16) for b in text.split())
        except ValueError:
            return None

    @property
    def dev(self):
        return self.number("dev")

    def is_play(self, what):
        return self.event == "play" and self.fields.get("event") == what


def parse_line(text, number=0):
    """One log line as an Entry, or None when it is not one."""
    columns = text.rstrip("\r\n").split("\t")
    if len(columns) < 2 or not columns[1]:
        return None
    try:
        ms = float(columns[0])
    except ValueError:
        return None
    fields = {}
    for column in columns[2:]:
        key, sep, value = column.partition("=")
        if not sep:
            return None
        fields[key] = value
    return Entry(ms, columns[1], fields, number)


class LogTail:
    """Follows a log file that another process appends to; hands out whole
    lines only, so a line caught half-written waits for its end."""

    def __init__(self, path):
        self.path = path
        self._file = None
        self._rest = ""
        self._number = 0

    def poll(self):
        if self._file is None:
            if not os.path.exists(self.path):
                return []
            self._file = open(self.path, encoding="utf-8", errors="replace", newline="")
        chunk = self._file.read()
        if not chunk:
            return []
        lines = (self._rest + chunk).split("\n")
        self._rest = lines.pop()
        entries = []
        for text in lines:
            self._number += 1
            if not text.strip():
                continue
            # A line that is not one is the judge's to name, not the view's.
            entry = parse_line(text, self._number)
            if entry is not None:
                entries.append(entry)
        return entries

    def close(self):
        if self._file is not None:
            self._file.close()
            self._file = None
