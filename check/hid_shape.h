// What the system's HID parser says of a HID device: QuivexCheck asks it of
// the controller that Quivex opens, to tell why nothing would vibrate.
#pragma once

#include <string>

#include "listing_rules.h"

// Opens the device at hidapi's path (no access asked, as hidapi lists it),
// reads its capabilities through hid.dll from the system folder, and closes
// it again. On failure returns false and says why in *pstrWhy.
bool ReadHidShape(const char* pszPath, HidShape* pShape, std::wstring* pstrWhy);
