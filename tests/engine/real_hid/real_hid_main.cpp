// The real-HID tests run over whichever cfgmgr32.dll lets hidapi list
// Wine's devices: Wine's own where the probe finds it can, the stand-in
// beside this program where not (hid_stack.h). Each test starts and ends
// hidapi as the engine does.
#include "hid_stack.h"

int main(int argc, char** argv)
{
    return RunTestsOverHidStack(argc, argv, {L"real_hid_tests.exe", true, false});
}
