#include "hid_layer.h"

#include <atomic>

#include "engine.h"

namespace
{
// The device whose reads are released, or null. One controller is open at a
// time; marks and closes both happen under g_csDevice, reads test it freely.
std::atomic<hid_device*> s_hStoppedDevice{nullptr};
}

int hid_stop_IO(hid_device* hDevice)
{
    if (hDevice == nullptr)
        return -1;
    s_hStoppedDevice.store(hDevice);
    return 0;
}

int HidReadSlice(hid_device* hDevice, unsigned char* pbyData, size_t nLength, int nSliceMs)
{
    // Tested before every slice, so a read that starts after the stop
    // request returns at once as well.
    if (s_hStoppedDevice.load() == hDevice)
        return -1;
    return hid_read_timeout(hDevice, pbyData, nLength, nSliceMs);
}

int HidReadReleasable(hid_device* hDevice, unsigned char* pbyData, size_t nLength)
{
    for (;;)
    {
        const int nRead = HidReadSlice(hDevice, pbyData, nLength, kReadSliceMs);
        if (nRead != 0)
            return nRead;
    }
}

void HidCloseAndExit(hid_device* hDevice)
{
    hid_close(hDevice);
    hid_exit();
    hid_device* hExpected = hDevice;
    s_hStoppedDevice.compare_exchange_strong(hExpected, nullptr);
}
