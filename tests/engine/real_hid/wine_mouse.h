// Wine's built-in HID mouse, the one device of Wine's HID stack that the
// real-library tests and the two-threads probe read and write: its ids, and
// an open that tries again when the mouse refuses one.
#pragma once

#include <windows.h>

#include <hidapi.h>

const unsigned short kMouseVendorId = 0x845E;
const unsigned short kMouseProductId = 0x0001;

// Wine's mouse now and then refuses an open made soon after another one's
// close ("File not found", though the list has just named it): a few tries.
const int kOpenTries = 20;
const DWORD kOpenPauseMs = 50;

// The mouse opened, or null once every try was refused (hid_error(nullptr)
// then says why). *pnRefused, when given, counts each refusal.
template <class Counter>
hid_device* OpenWineMouse(Counter* pnRefused)
{
    for (int nTry = 0; nTry < kOpenTries; ++nTry)
    {
        if (nTry > 0)
            Sleep(kOpenPauseMs);
        hid_device* hDevice = hid_open(kMouseVendorId, kMouseProductId, nullptr);
        if (hDevice != nullptr)
            return hDevice;
        if (pnRefused != nullptr)
            ++*pnRefused;
    }
    return nullptr;
}

inline hid_device* OpenWineMouse()
{
    return OpenWineMouse(static_cast<long*>(nullptr));
}
