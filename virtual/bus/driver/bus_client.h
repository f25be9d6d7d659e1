// The user-mode side of the virtual bus's control device
// (virtual_bus_ioctl.h): one handle, opened overlapped so that a wait for
// events can be bounded.
#pragma once

#include <windows.h>

#include <vector>

#include "virtual_bus_ioctl.h"

class CVirtualBusClient
{
public:
    CVirtualBusClient() = default;
    ~CVirtualBusClient();
    CVirtualBusClient(const CVirtualBusClient&) = delete;
    CVirtualBusClient& operator=(const CVirtualBusClient&) = delete;

    // Opens \\.\QuivexVirtualBus; false (GetLastError) when it is not there.
    bool Open();
    void Close();
    bool IsOpen() const { return m_hBus != INVALID_HANDLE_VALUE; }

    // Plugs the child (the controller in nShape, QVB_SHAPE_*), waiting up to
    // dwTimeoutMs while a previous instance of it is still being removed.
    bool Plug(uint32_t nChild, DWORD dwTimeoutMs, uint32_t nShape = QVB_SHAPE_EXPECTED);
    bool Unplug(uint32_t nChild);
    bool Input(uint32_t nChild, const uint8_t* pbyData, uint32_t nLength);
    bool SetWriteMode(uint32_t nChild, uint32_t nMode);
    bool ReleaseWrites(uint32_t nChild);
    bool Query(QVB_STATE* pState);

    // Appends the events that arrive within dwTimeoutMs (at least one, or
    // none when the time is up) to *pEvents. False on an error other than
    // the time running out. The wait is ended by the driver, never
    // cancelled while it answers (IOCTL_QVB_WAKE_EVENTS).
    bool NextEvents(DWORD dwTimeoutMs, std::vector<QVB_EVENT>* pEvents, uint32_t* pnLost = nullptr);

private:
    bool Call(uint32_t nCode, const void* pIn, DWORD dwInLength, void* pOut, DWORD dwOutLength);

    HANDLE m_hBus = INVALID_HANDLE_VALUE;
};
