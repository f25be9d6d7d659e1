#include "bus_client.h"

namespace
{
// The driver completes everything but the events request at once; this only
// bounds a driver gone wrong.
const DWORD kCallTimeoutMs = 10000;
// How long a cancelled request may take to end.
const DWORD kCancelWaitMs = 5000;

// A request with its OVERLAPPED and output on the heap: one that a driver
// gone wrong never lets go, even cancelled, is left to the system with them
// and fails, instead of its caller waiting for ever.
struct PendingCall
{
    OVERLAPPED ov = {};
    std::vector<uint8_t> out;
};

bool Request(HANDLE hBus, uint32_t nCode, const void* pIn, DWORD dwInLength, DWORD dwOutLength, DWORD dwTimeoutMs,
             std::vector<uint8_t>* pOut, uint32_t nWakeCode = 0);

// Ends a request that is still waiting after its time: the driver completes
// it itself on nWakeCode, when there is one. A cancel is the last resort:
// Wine 8.0 delivers it by the request's address, and one that crosses the
// request's completion strikes whatever request the driver's process has
// put in that memory since (see IOCTL_QVB_WAKE_EVENTS).
void EndEarly(HANDLE hBus, OVERLAPPED* pOv, uint32_t nWakeCode)
{
    std::vector<uint8_t> none;
    if (nWakeCode != 0 && Request(hBus, nWakeCode, nullptr, 0, 0, kCallTimeoutMs, &none) &&
        WaitForSingleObject(pOv->hEvent, kCancelWaitMs) == WAIT_OBJECT_0)
        return;
    CancelIoEx(hBus, pOv);
}

// Issues the request and waits for it; after dwTimeoutMs it is ended early
// (EndEarly). On success *pOut holds the dwOutLength bytes of output. False
// with ERROR_TIMEOUT when it did not end even then, else with the request's
// own error (ERROR_OPERATION_ABORTED for a cancelled one).
bool Request(HANDLE hBus, uint32_t nCode, const void* pIn, DWORD dwInLength, DWORD dwOutLength, DWORD dwTimeoutMs,
             std::vector<uint8_t>* pOut, uint32_t nWakeCode)
{
    auto* pCall = new PendingCall();
    pCall->out.resize(dwOutLength);
    pCall->ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!pCall->ov.hEvent)
    {
        delete pCall;
        return false;
    }
    BOOL bOk = DeviceIoControl(hBus, nCode, const_cast<void*>(pIn), dwInLength, pCall->out.data(), dwOutLength,
                               nullptr, &pCall->ov);
    if (bOk || GetLastError() == ERROR_IO_PENDING)
    {
        if (WaitForSingleObject(pCall->ov.hEvent, dwTimeoutMs) != WAIT_OBJECT_0)
        {
            EndEarly(hBus, &pCall->ov, nWakeCode);
            if (WaitForSingleObject(pCall->ov.hEvent, kCancelWaitMs) != WAIT_OBJECT_0)
            {
                SetLastError(ERROR_TIMEOUT);
                return false;  // pCall stays the system's
            }
        }
        DWORD dwDone = 0;
        bOk = GetOverlappedResult(hBus, &pCall->ov, &dwDone, FALSE);
    }
    const DWORD dwError = GetLastError();
    if (bOk)
        pOut->swap(pCall->out);
    CloseHandle(pCall->ov.hEvent);
    delete pCall;
    SetLastError(dwError);
    return bOk != FALSE;
}
}  // namespace

CVirtualBusClient::~CVirtualBusClient()
{
    Close();
}

bool CVirtualBusClient::Open()
{
    Close();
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
    std::vector<uint8_t> out;
    if (!Request(m_hBus, nCode, pIn, dwInLength, dwOutLength, kCallTimeoutMs, &out))
        return false;
    if (dwOutLength != 0)
        CopyMemory(pOut, out.data(), dwOutLength);
    return true;
}

bool CVirtualBusClient::Plug(uint32_t nChild, DWORD dwTimeoutMs, uint32_t nShape)
{
    const QVB_PLUG request = {nChild, nShape};
    const ULONGLONG nEnd = GetTickCount64() + dwTimeoutMs;
    for (;;)
    {
        if (Call(IOCTL_QVB_PLUG, &request, sizeof(request), nullptr, 0))
            return true;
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
    // Events that come while it is being woken or cancelled are not lost: the
    // request completes with them instead, or they wait for the next.
    std::vector<uint8_t> bytes;
    if (!Request(m_hBus, IOCTL_QVB_NEXT_EVENTS, nullptr, 0, sizeof(QVB_EVENTS), dwTimeoutMs, &bytes,
                 IOCTL_QVB_WAKE_EVENTS))
        return GetLastError() == ERROR_OPERATION_ABORTED;
    // Large: kept off the stack.
    std::vector<QVB_EVENTS> out(1);
    CopyMemory(out.data(), bytes.data(), sizeof(QVB_EVENTS));
    for (uint32_t i = 0; i < out[0].nCount && i < QVB_EVENTS_PER_CALL; ++i)
        pEvents->push_back(out[0].events[i]);
    if (pnLost)
        *pnLost += out[0].nLost;
    return true;
}
