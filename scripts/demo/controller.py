"""What the controller's inputs mean, for the live view and the picture.
Whether the program answered them as it should is the session judge's
(quivex-session-judge, built from testkit/), never decided here."""

REPORT_SIZE = 16
FULL = 0xFF

# The six buttons that switch the main motor on: byte 10 bits 0-3, byte 11 bits 0-1.
HID_BUTTONS = (("A", 10, 0x01), ("B", 10, 0x02), ("X", 10, 0x04), ("Y", 10, 0x08),
               ("LS", 11, 0x01), ("RS", 11, 0x02))

XINPUT_BUTTONS = (("UP", 0x0001), ("DOWN", 0x0002), ("LEFT", 0x0004), ("RIGHT", 0x0008),
                  ("START", 0x0010), ("BACK", 0x0020), ("LS", 0x0040), ("RS", 0x0080),
                  ("LB", 0x0100), ("RB", 0x0200), ("A", 0x1000), ("B", 0x2000),
                  ("X", 0x4000), ("Y", 0x8000))
# A, B, X, Y and the stick buttons drive the pad's motors; the rest do not.
XINPUT_ACTIVE_MASK = 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x0040 | 0x0080
XINPUT_MOTOR_FULL = 0xFFFF


def scale(trigger):
    """Two thirds, remainder dropped: 0-255 becomes 0-170."""
    return 2 * trigger // 3


class ReportBuffer:
    """The program's one input buffer: a short report overwrites only its own
    bytes and leaves the rest of the previous one."""

    def __init__(self):
        self.data = bytearray(REPORT_SIZE)

    def take(self, report):
        n = min(len(report), REPORT_SIZE)
        self.data[:n] = report[:n]
        return bytes(self.data)


def hid_buttons(report):
    return [name for name, index, bit in HID_BUTTONS if report[index] & bit]


def expected_levels(report):
    """(motor 1, motor 2, main) that a full 16-byte input report asks for, or
    None for an idle one: both triggers zero and none of the six buttons."""
    lt, rt = report[8], report[9]
    pressed = bool(hid_buttons(report))
    if lt == 0 and rt == 0 and not pressed:
        return None
    return scale(lt), scale(rt), FULL if pressed else 0


def written_levels(report):
    return report[2], report[3], report[4]


def xinput_button_names(mask):
    return [name for name, bit in XINPUT_BUTTONS if mask & bit]


def pad_active(lt, rt, buttons):
    return bool(lt or rt or (buttons & XINPUT_ACTIVE_MASK))
