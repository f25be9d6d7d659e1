// Lists Wine's built-in HID mouse through the real hidapi.dll, with whichever
// cfgmgr32.dll the load order gives it. Exit status: 0 listed, 2 hid_init
// failed, 3 nothing listed. A Wine whose list call is a stub ends it with
// the stub's exception instead.
#include <hidapi.h>

#include <cstdio>

int main()
{
    if (hid_init() != 0)
    {
        printf("hid_init failed: %ls\n", hid_error(nullptr));
        return 2;
    }
    hid_device_info* pList = hid_enumerate(0x845E, 0x0001);
    if (pList == nullptr)
    {
        printf("hid_enumerate listed no mouse: %ls\n", hid_error(nullptr));
        hid_exit();
        return 3;
    }
    printf("listed %ls\n", pList->product_string != nullptr ? pList->product_string : L"(no name)");
    hid_free_enumeration(pList);
    hid_exit();
    return 0;
}
