// Driving a gamepad through XInput when the controller's HID device cannot
// be opened: all-or-nothing on both motors, polled every 100 ms.
#pragma once

#include <windows.h>
#include <xinput.h>

const int kNoGamepad = -1;
const DWORD kXInputPollMs = 100;

// A, B, X, Y and the two stick buttons; the directional pad, the shoulder
// buttons, Start and Back leave the motors off.
const WORD kXInputActiveButtons = XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_B | XINPUT_GAMEPAD_X | XINPUT_GAMEPAD_Y |
                                  XINPUT_GAMEPAD_LEFT_THUMB | XINPUT_GAMEPAD_RIGHT_THUMB;

// True when a trigger is pressed at all or one of kXInputActiveButtons is held.
inline bool IsGamepadActive(const XINPUT_GAMEPAD& gamepad)
{
    return (gamepad.bLeftTrigger | gamepad.bRightTrigger | (gamepad.wButtons & kXInputActiveButtons)) != 0;
}

// What the fallback drives: a pad that says it is a plain gamepad.
inline bool IsDrivableGamepad(const XINPUT_CAPABILITIES& caps)
{
    return caps.Type == XINPUT_DEVTYPE_GAMEPAD && caps.SubType == XINPUT_DEVSUBTYPE_GAMEPAD;
}

// One polling step for the pad at nPad: sets both motors fully on or off,
// then sleeps kXInputPollMs. Returns false, at once, when the pad is gone.
bool PollXInputGamepad(int nPad);

// Both motors of the pad at nPad off, once, the result ignored. A pad keeps
// the last speeds it was given, so leaving XInput mode on a stop without
// this would leave it vibrating until it is unplugged.
void StopXInputGamepad(int nPad);
