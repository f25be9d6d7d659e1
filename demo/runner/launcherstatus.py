"""The demo launcher's exit statuses by name, read from the one list that the
launcher itself is built from (demo/launcher_status.h)."""

import re
from pathlib import Path

LIST = Path(__file__).resolve().parents[2] / "demo" / "launcher_status.h"

# QUIVEX_LAUNCHER_STATUS(constant, status, "name", whose fault)
_ENTRY = re.compile(r'^QUIVEX_LAUNCHER_STATUS\(\s*\w+,\s*(\d+),\s*"([\w-]+)",\s*(\w+)\s*\)', re.MULTILINE)


def _load(path):
    entries = _ENTRY.findall(path.read_text())
    if not entries:
        raise RuntimeError(f"{path}: no exit statuses listed")
    return {name: (int(status), fault) for status, name, fault in entries}


_STATUSES = _load(LIST)

# status by name, name by status
CODE = {name: status for name, (status, _) in _STATUSES.items()}
NAME = {status: name for name, status in CODE.items()}
# The statuses that say Quivex misbehaved, not the demo around it.
PROGRAM_FAULTS = frozenset(status for status, fault in _STATUSES.values() if fault == "program")


def name(status):
    return NAME.get(status, f"status {status}")
