// QuivexCheck --rumble: the test pattern on what Quivex would drive.
#pragma once

#include "listing.h"

// Plays over HID when the controller opened (releasing it afterwards), else
// on the pad Quivex would drive. Returns the exit status.
int Rumble(HidFindings* pFound);
