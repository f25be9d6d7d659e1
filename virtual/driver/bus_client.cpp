/*
 * Drives the virtual bus by sending control codes to its driver over one device handle, which Open
 * must obtain before the other requests can work. Short requests go through Call, which bounds the
 * wait and leaves the reason for a failure in the thread's last error. NextEvents runs an
 * overlapped request of its own, because there running out of time is a normal result.
 */
#include "bus_client.h"

namespace
{
// The driver completes everything but the events request at once; this only
// bounds a driver gone wrong.
const DWORD kCallTimeoutMs = 10000;
}  // namespace

CVirtualBusClient::~CVirtualBusClient()
{
    Close();
}

bool CVirtualBusClient::Open()
{
    Close();
    // Without FILE_FLAG_OVERLAPPED, DeviceIoControl would block until the driver finished and the
    // timeouts below could not apply.
    m_hBus = CreateFileW(QVB_USER_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
    return m_hBus != INVALID_HANDLE_VALUE;
}

void CVirtualBusClient::Close()
{
    if (m_hBus != INVALID_HANDLE_VALUE)
    {
        CloseHandle(m_hBus);
        m_hBus = INVALID_HANDLE_VALUE;
    }
}

bool CVirtualBusClient::Call(uint32_t nCode, const void* pIn, DWORD dwInLength, void* pOut, DWORD dwOutLength)
{
    OVERLAPPED ov = {};
    // Manual-reset, so that a finished wait leaves the event signalled for GetOverlappedResult.
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent)
        return false;
    DWORD dwDone = 0;
    BOOL bOk = DeviceIoControl(m_hBus, nCode, const_cast<void*>(pIn), dwInLength, pOut, dwOutLength, nullptr, &ov);
    if (!bOk && GetLastError() == ERROR_IO_PENDING)
    {
        if (WaitForSingleObject(ov.hEvent, kCallTimeoutMs) != WAIT_OBJECT_0)
        {
            // Cancelling only asks: the driver may still use ov and the caller's buffers, so the
            // blocking GetOverlappedResult keeps this frame alive until the request has really
            // ended.
            CancelIoEx(m_hBus, &ov);
            GetOverlappedResult(m_hBus, &ov, &dwDone, TRUE);
            CloseHandle(ov.hEvent);
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
        bOk = GetOverlappedResult(m_hBus, &ov, &dwDone, FALSE);
    }
    // CloseHandle may change the last error, which Plug reads to decide whether to retry, so it is
    // saved and put back.
    const DWORD dwError = GetLastError();
    CloseHandle(ov.hEvent);
    SetLastError(dwError);
    return bOk != FALSE;
}

bool CVirtualBusClient::Plug(uint32_t nChild, DWORD dwTimeoutMs)
{
    const QVB_CHILD_REQUEST request = {nChild};
    const ULONGLONG nEnd = GetTickCount64() + dwTimeoutMs;
    for (;;)
    {
        if (Call(IOCTL_QVB_PLUG, &request, sizeof(request), nullptr, 0))
            return true;
        // The clock is read after the attempt, so a timeout of 0 still tries once. An error other
        // than ERROR_BUSY ends the loop at once.
        if (GetLastError() != ERROR_BUSY || GetTickCount64() >= nEnd)
            return false;
        // The PnP manager removes the previous instance on its own thread and
        // says nothing when done: look again shortly.
        Sleep(10);
    }
}

bool CVirtualBusClient::Unplug(uint32_t nChild)
{
    const QVB_CHILD_REQUEST request = {nChild};
    return Call(IOCTL_QVB_UNPLUG, &request, sizeof(request), nullptr, 0);
}

bool CVirtualBusClient::Input(uint32_t nChild, const uint8_t* pbyData, uint32_t nLength)
{
    // The whole structure is sent whatever the length; the bytes past nLength stay zero.
    QVB_INPUT input = {};
    if (nLength > sizeof(input.byData))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    input.nChild = nChild;
    input.nLength = nLength;
    memcpy(input.byData, pbyData, nLength);
    return Call(IOCTL_QVB_INPUT, &input, sizeof(input), nullptr, 0);
}

bool CVirtualBusClient::SetWriteMode(uint32_t nChild, uint32_t nMode)
{
    const QVB_WRITE_MODE mode = {nChild, nMode};
    return Call(IOCTL_QVB_WRITE_MODE, &mode, sizeof(mode), nullptr, 0);
}

bool CVirtualBusClient::ReleaseWrites(uint32_t nChild)
{
    const QVB_CHILD_REQUEST request = {nChild};
    return Call(IOCTL_QVB_RELEASE_WRITES, &request, sizeof(request), nullptr, 0);
}

bool CVirtualBusClient::Query(QVB_STATE* pState)
{
    return Call(IOCTL_QVB_QUERY, nullptr, 0, pState, sizeof(*pState));
}

bool CVirtualBusClient::NextEvents(DWORD dwTimeoutMs, std::vector<QVB_EVENT>* pEvents, uint32_t* pnLost)
{
    // Large: kept off the stack.
    std::vector<QVB_EVENTS> out(1);
    OVERLAPPED ov = {};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent)
        return false;
    DWORD dwDone = 0;
    BOOL bOk = DeviceIoControl(m_hBus, IOCTL_QVB_NEXT_EVENTS, nullptr, 0, out.data(), sizeof(QVB_EVENTS), nullptr, &ov);
    if (!bOk && GetLastError() == ERROR_IO_PENDING)
    {
        if (WaitForSingleObject(ov.hEvent, dwTimeoutMs) != WAIT_OBJECT_0)
            CancelIoEx(m_hBus, &ov);
        // Events that came while it was being cancelled are not lost: the
        // request completes with them instead.
        bOk = GetOverlappedResult(m_hBus, &ov, &dwDone, TRUE);
    }
    const DWORD dwError = GetLastError();
    CloseHandle(ov.hEvent);
    if (!bOk)
    {
        // A request cancelled at the timeout with nothing to deliver returns true, with pEvents
        // and pnLost untouched.
        SetLastError(dwError);
        return dwError == ERROR_OPERATION_ABORTED;
    }
    // Events are appended and the lost count is added to, so one pair can collect over several
    // calls. The second bound keeps the index inside the array whatever count came back.
    for (uint32_t i = 0; i < out[0].nCount && i < QVB_EVENTS_PER_CALL; ++i)
        pEvents->push_back(out[0].events[i]);
    if (pnLost)
        *pnLost += out[0].nLost;
    return true;
}
