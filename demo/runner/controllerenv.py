"""The environment variables through which the demo tells the virtual
controller where its script and log are, read from the one list that its
C++ sides are built from (virtual/script/controller_environment.h)."""

import re
from pathlib import Path

LIST = Path(__file__).resolve().parents[2] / "virtual" / "script" / "controller_environment.h"

# QUIVEX_CONTROLLER_VARIABLE(constant, "NAME")
_ENTRY = re.compile(r'^\s*QUIVEX_CONTROLLER_VARIABLE\(\s*(\w+),\s*"(\w+)"\s*\)', re.MULTILINE)


def _load(path):
    entries = dict(_ENTRY.findall(path.read_text()))
    if not entries:
        raise RuntimeError(f"{path}: no environment variables listed")
    return entries


_NAMES = _load(LIST)

SCRIPT = _NAMES["kVirtualScriptVar"]
LOG = _NAMES["kVirtualLogVar"]
