// virtual-bus.exe install | remove | state | plug CHILD | unplug CHILD: the
// test-only virtual bus in the current Wine prefix, from the command line
// (CHILD: controller, controller2 or pad). Install looks for the driver
// and its INF beside this program, and takes a bus left from before away
// first; the test suite's set-up and clean-up are its install and remove.
#include <windows.h>

#include <cstdio>
#include <string>

#include "bus_client.h"
#include "bus_install.h"
#include "qpc_clock.h"

namespace
{
// By child number.
const wchar_t* const kChildNames[QVB_CHILD_COUNT] = {L"controller", L"pad", L"controller2"};

std::wstring OwnFolder()
{
    WCHAR szPath[MAX_PATH] = {};
    const DWORD dwLength = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    if (dwLength == 0 || dwLength >= MAX_PATH)
        return std::wstring();
    std::wstring strPath(szPath, dwLength);
    return strPath.substr(0, strPath.find_last_of(L"\\/"));
}

int PrintState()
{
    CVirtualBusClient bus;
    if (!bus.Open())
    {
        printf("the virtual bus is not there (error %lu)\n", GetLastError());
        return 1;
    }
    QVB_STATE state = {};
    if (!bus.Query(&state))
    {
        printf("cannot ask the bus (error %lu)\n", GetLastError());
        return 1;
    }
    for (int i = 0; i < QVB_CHILD_COUNT; ++i)
    {
        const QVB_CHILD_STATE& child = state.children[i];
        printf("%-11ls plugged %u, started %u, being removed %u, read pending %u, queued inputs %u, held writes %u, "
               "write mode %u\n",
               kChildNames[i], child.bPlugged, child.bStarted, child.bRemoving, child.bReadPending, child.nQueuedInputs,
               child.nHeldWrites, child.nWriteMode);
    }
    return 0;
}

int PlugOrUnplug(bool bPlug, const std::wstring& strChild)
{
    int nChild = QVB_CHILD_COUNT;
    for (int i = 0; i < QVB_CHILD_COUNT; ++i)
        if (strChild == kChildNames[i])
            nChild = i;
    if (nChild == QVB_CHILD_COUNT)
    {
        printf("no such child: %ls (controller, controller2 or pad)\n", strChild.c_str());
        return 2;
    }
    CVirtualBusClient bus;
    if (!bus.Open())
    {
        printf("the virtual bus is not there (error %lu)\n", GetLastError());
        return 1;
    }
    if (bPlug ? !bus.Plug(nChild, kVirtualBusWaitMs) : !bus.Unplug(nChild))
    {
        printf("%s failed: error %lu\n", bPlug ? "plug" : "unplug", GetLastError());
        return 1;
    }
    return 0;
}
}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring strCommand = argc >= 2 ? argv[1] : L"";
    if (argc == 3 && (strCommand == L"plug" || strCommand == L"unplug"))
        return PlugOrUnplug(strCommand == L"plug", argv[2]);
    std::wstring strError;
    const LONGLONG llStart = QpcNow();
    if (strCommand == L"install")
    {
        if (!InstallVirtualBus(OwnFolder(), &strError))
        {
            printf("install failed: %ls\n", strError.c_str());
            return 1;
        }
        printf("installed: \\\\.\\QuivexVirtualBus opened %.1f ms after the install began\n", QpcToMs(QpcNow() - llStart));
        return 0;
    }
    if (strCommand == L"remove")
    {
        if (!RemoveVirtualBus(&strError))
        {
            printf("remove failed: %ls\n", strError.c_str());
            return 1;
        }
        printf("removed in %.1f ms\n", QpcToMs(QpcNow() - llStart));
        return 0;
    }
    if (strCommand == L"state")
        return PrintState();
    printf("usage: virtual-bus install | remove | state | plug CHILD | unplug CHILD (CHILD: controller, controller2, pad)\n");
    return 2;
}
