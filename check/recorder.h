// QuivexCheck --record: what the controller sends, into a session script.
#pragma once

#include "check_options.h"
#include "listing.h"

// Records over HID into options.strRecordPath until Ctrl+C, the time asked
// or the controller going away, and releases the findings. Returns the exit
// status.
int Record(HidFindings* pFound, const CheckOptions& options);
