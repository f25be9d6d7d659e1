// The engine's thin layer over stock hidapi. hidapi offers no way to release
// a blocking read from another thread, so reads run in short timed slices
// that look for a stop mark set by hid_stop_IO (declared in engine.h).
#pragma once

#include <hidapi.h>

// Longest time a released read can go on before it returns. It also bounds
// an idle reader's wake-ups: 1000 / kReadSliceMs per second.
const int kReadSliceMs = 50;

// A blocking read that hid_stop_IO can release. Returns what hid_read would:
// the byte count, or -1 when the device failed; -1 too once released.
// A slice that times out leaves hidapi's read pending, so no report is lost
// between slices.
int HidReadReleasable(hid_device* hDevice, unsigned char* pbyData, size_t nLength);

// One slice of such a read, for a reader that tests stops of its own between
// slices: -1 at once when hDevice's reads are released, else what
// hid_read_timeout answers within nSliceMs (0: nothing came).
int HidReadSlice(hid_device* hDevice, unsigned char* pbyData, size_t nLength, int nSliceMs);

// hid_close and then hid_exit, and forgets any stop mark on the handle, since
// hidapi may hand out the same address for the next device it opens.
// Call it holding g_csDevice.
void HidCloseAndExit(hid_device* hDevice);
