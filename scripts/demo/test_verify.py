"""The demo's log checks, over one small hand-made session and changes to it:
each change is a way the program could misbehave, or a quirk it may show
without misbehaving."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hoststatus  # noqa: E402
import sessionlog  # noqa: E402
import verify  # noqa: E402

IDLE = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
LT_255_A = "00 00 00 00 00 00 00 00 ff 00 01 00 00 00 00 00"   # lt=255, A
RT_90 = "00 00 00 00 00 00 00 00 00 5a 00 00 00 00 00 00"      # rt=90
WRITE_170_FF = "00 03 aa 00 ff ff 0a 00 00 00 00 00 00 00 00 00 00"
WRITE_0_60 = "00 03 00 3c 00 00 0a 00 00 00 00 00 00 00 00 00 00"

# One session: a press, a second press, a release; an unplug and a
# reconnect; an XInput pad driven on and off; Stop at 9000 ms.
BASE = f"""
100 load module=hidapi.dll path=Z:\\demo\\hidapi.dll
110 load module=xinput9_1_0.dll path=C:\\windows\\system32\\xinput9_1_0.dll
120 play event=plug
500 hid_open result=ok dev=1
1000 play event=report report={LT_255_A}
1001 hid_read dev=1 result=16 report={LT_255_A}
1002 hid_write dev=1 result=17 report={WRITE_170_FF}
1050 play event=report report={RT_90}
1051 hid_read dev=1 result=16 report={RT_90}
1052 hid_write dev=1 result=17 report={WRITE_0_60}
1100 play event=report report={IDLE}
1101 hid_read dev=1 result=16 report={IDLE}
2000 play event=unplug
2001 hid_read dev=1 result=-1
2002 hid_close dev=1
2003 hid_exit
2500 play event=plug
3002 hid_open result=ok dev=2
4000 play event=unplug
4001 hid_read dev=2 result=-1
4002 hid_close dev=2
4003 hid_exit
4100 play event=pad-connect pad=0 subtype=1
5003 hid_open result=fail
5004 XInputGetState pad=0 result=ok lt=0 rt=0 buttons=0x0000
5005 XInputSetState pad=0 left=0 right=0
5100 play event=pad pad=0 lt=0 rt=0 buttons=0x1000
5105 XInputGetState pad=0 result=ok lt=0 rt=0 buttons=0x1000
5106 XInputSetState pad=0 left=65535 right=65535
5206 XInputGetState pad=0 result=ok lt=0 rt=0 buttons=0x1000
5207 XInputSetState pad=0 left=65535 right=65535
5300 play event=pad-leave pad=0
5307 XInputGetState pad=0 result=not-connected
5400 play event=plug
6308 hid_open result=ok dev=3
9000 play event=end
9020 hid_close dev=3
9021 hid_exit
"""
STOPPED = verify.HostResult(code=0, stop_ms=9010, exit_ms=9030, exit_code=0)


def log_line(line):
    """"1001 hid_read dev=1 report=00 ff" as the log writes it: tab-separated,
    a field's value running on to the next key=."""
    time, event, *words = line.split(" ")
    fields = []
    for word in words:
        if "=" in word or not fields:
            fields.append(word)
        else:
            fields[-1] += " " + word
    return "\t".join([time, event] + fields)


def entries_of(text):
    lines = [log_line(line) for line in text.strip().splitlines()]
    entries, unreadable = sessionlog.read_entries(lines)
    assert not unreadable, unreadable
    return entries


def replace(old, new):
    return lambda text: text.replace(old, new, 1) if old in text else None


def chain(*changes):
    def change(text):
        for step in changes:
            text = step(text) if text is not None else None
        return text
    return change


def insert_after(anchor, line):
    return replace(anchor, anchor + "\n" + line)


# (what changes, how, a fault that must be named; None: no fault at all)
CASES = [
    ("nothing", lambda text: text, None),
    ("levels not scaled to two thirds",
     replace(f"1052 hid_write dev=1 result=17 report={WRITE_0_60}",
             "1052 hid_write dev=1 result=17 report=00 03 00 5a 00 00 0a 00 00 00 00 00 00 00 00 00 00"),
     "which no report before it asked for"),
    ("main level off while A is held",
     replace(WRITE_170_FF, "00 03 aa 00 00 00 0a 00 00 00 00 00 00 00 00 00 00"),
     "which no report before it asked for"),
    ("a stale write lands last",
     replace(f"1052 hid_write dev=1 result=17 report={WRITE_0_60}",
             f"1052 hid_write dev=1 result=17 report={WRITE_0_60}\n"
             f"1053 hid_write dev=1 result=17 report={WRITE_170_FF}"),
     "for 2 non-idle reports"),
    ("the idle report writes once more (scaled again: 0/40)",
     insert_after(f"1101 hid_read dev=1 result=16 report={IDLE}",
                  "1102 hid_write dev=1 result=17 report=00 03 00 28 00 00 0a 00 00 00 00 00 00 00 00 00 00"),
     "the last vibration report of a burst carries 0/40/main 00"),
    ("no write after the burst's last report",
     replace(f"1052 hid_write dev=1 result=17 report={WRITE_0_60}\n", ""),
     "no vibration report after the last report of a burst"),
    ("byte 6 wrong",
     replace(WRITE_170_FF, "00 03 aa 00 ff ff 0b 00 00 00 00 00 00 00 00 00 00"),
     "byte 6 is 0b"),
    ("a trailing byte set",
     replace(WRITE_170_FF, "00 03 aa 00 ff ff 0a 00 00 00 00 00 00 00 00 00 01"),
     "bytes 7 to 16 are not all 00"),
    ("two reports share one write",
     replace(f"1002 hid_write dev=1 result=17 report={WRITE_170_FF}\n", ""),
     None),
    ("a write begun before the next report lands after it",
     replace(f"1002 hid_write dev=1 result=17 report={WRITE_170_FF}\n"
             f"1050 play event=report report={RT_90}\n"
             f"1051 hid_read dev=1 result=16 report={RT_90}\n",
             f"1050 play event=report report={RT_90}\n"
             f"1051 hid_read dev=1 result=16 report={RT_90}\n"
             f"1051.5 hid_write dev=1 result=17 report={WRITE_170_FF}\n"),
     None),
    ("a short report keeps the rest of the previous one (A still held)",
     chain(replace(f"1051 hid_read dev=1 result=16 report={RT_90}",
                   "1051 hid_read dev=1 result=9 report=00 00 00 00 00 00 00 00 00"),
           replace(f"1052 hid_write dev=1 result=17 report={WRITE_0_60}",
                   "1052 hid_write dev=1 result=17 report=00 03 00 00 ff ff 0a 00 00 00 00 00 00 00 00 00 00")),
     None),
    ("unplugged device left open",
     replace("2002 hid_close dev=1\n2003 hid_exit\n", ""),
     "unplugged, but device 1 was not closed"),
    ("closed without shutting the library down",
     replace("2003 hid_exit\n", ""),
     "the library was not shut down before the next open"),
    ("looked for again at once",
     replace("3002 hid_open result=ok dev=2", "2300 hid_open result=fail\n3002 hid_open result=ok dev=2"),
     "only 0.30 s after the previous loss"),
    ("reconnected late",
     chain(replace("2500 play event=plug", "2050 play event=plug"),
           replace("3002 hid_open result=ok dev=2", "3002 hid_open result=fail\n3990 hid_open result=ok dev=2")),
     "plugged back in, opened only at 3.990 s"),
    ("pad driven full while only a shoulder button is held",
     lambda text: text.replace("buttons=0x1000", "buttons=0x0100"),
     "asks for off"),
    ("pad motors set half way",
     replace("5106 XInputSetState pad=0 left=65535 right=65535", "5106 XInputSetState pad=0 left=32768 right=32768"),
     "not both off or both full"),
    ("pad motors set after the pad was gone",
     insert_after("5307 XInputGetState pad=0 result=not-connected", "5308 XInputSetState pad=0 left=0 right=0"),
     "while the pad was not connected"),
    ("device left open at Stop",
     replace("9020 hid_close dev=3\n9021 hid_exit\n", ""),
     "device 3 was still open when the program ended"),
    ("I/O on a closed handle",
     insert_after("2003 hid_exit", "2004 io_on_closed call=hid_write dev=1"),
     "hid_write on device 1 after its close"),
]


class LogChecks(unittest.TestCase):
    def test_cases(self):
        for name, change, expected in CASES:
            with self.subTest(name):
                text = change(BASE)
                self.assertIsNotNone(text, "the change does not apply to the session")
                faults = verify.verify(entries_of(text), STOPPED).faults
                if expected is None:
                    self.assertEqual(faults, [])
                else:
                    self.assertTrue(any(expected in fault for fault in faults), faults)

    def test_launcher_failure_is_a_fault(self):
        host = verify.HostResult(code=hoststatus.CODE["stop-ignored"], message="Stop was not honoured within 20000 ms")
        faults = verify.verify(entries_of(BASE), host).faults
        self.assertIn("Stop was not honoured within 20000 ms", faults)

    def test_virtual_xinput_from_elsewhere_is_a_setup_problem(self):
        text = BASE.replace("C:\\windows\\system32\\xinput9_1_0.dll", "Z:\\demo\\xinput9_1_0.dll")
        self.assertTrue(verify.verify(entries_of(text), STOPPED).setup)


if __name__ == "__main__":
    unittest.main()
