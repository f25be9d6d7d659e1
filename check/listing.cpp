/*
 * Makes the HID and XInput calls and prints what they found, while listing_rules supplies the
 * wording and the decisions. FindHid comes first and fills a HidFindings, which the later
 * functions read. ReportFindings then prints the whole listing and releases the device itself.
 * SayHidVerdict and SayPadVerdict print only the verdict, for a controller that opened or did not,
 * and leave the release to their caller.
 */
#include "listing.h"

#include <windows.h>
#include <xinput.h>

#include "console.h"
#include "engine.h"
#include "hid_shape.h"
#include "reports.h"
#include "xinput_fallback.h"

namespace
{
// ReportFindings and SayHidVerdict both judge through here, so the same findings get the same
// verdict from either.
ShapeFit FoundShapeFit(const HidFindings& found)
{
    return JudgeShape(found.bShapeKnown, found.shape);
}

// What the parser says of the controller, and why it cannot answer Quivex.
// Nothing when the controller did not open.
void SayShape(const HidFindings& found)
{
    // FindHid leaves a reason whenever the controller opened but its shape was not read, so no
    // shape and no reason together mean that it did not open.
    if (!found.bShapeKnown && found.strShapeProblem.empty())
        return;
    if (!found.bShapeKnown)
    {
        Say(L"The controller's reports are not known: " + found.strShapeProblem);
        return;
    }
    Say(DescribeShape(found.shape));
    const std::vector<std::wstring> problems = ShapeProblems(found.shape);
    for (const std::wstring& strProblem : problems)
        Say(L"  - " + strProblem);
    if (!problems.empty())
        Say(L"  " + UnfitAdvice());
}

// Writes only what it learns: an empty slot keeps its bCapabilities and caps as they came in, so
// the caller must pass cleared slots.
void QueryPads(PadSlot slots[XUSER_MAX_COUNT])
{
    for (DWORD dwUser = 0; dwUser < XUSER_MAX_COUNT; ++dwUser)
    {
        XINPUT_STATE state = {};
        slots[dwUser].bConnected = XInputGetState(dwUser, &state) == ERROR_SUCCESS;
        if (slots[dwUser].bConnected)
            slots[dwUser].bCapabilities =
                XInputGetCapabilities(dwUser, XINPUT_FLAG_GAMEPAD, &slots[dwUser].caps) == ERROR_SUCCESS;
    }
}
}  // namespace

void FindHid(HidFindings* pFound)
{
    // hid_enumerate would start the library itself; started here, a failure
    // can be told apart from an empty list.
    if (hid_init() != 0)
    {
        // Null asks for the library's own error, as there is no device yet. The answer may be null
        // too, hence the plain words in its place.
        const wchar_t* pszError = hid_error(nullptr);
        pFound->strProblem = pszError != nullptr ? pszError : L"it does not start";
    }
    else
    {
        // Zero for vendor and product matches any device.
        hid_device_info* pList = hid_enumerate(0, 0);
        for (const hid_device_info* p = pList; p != nullptr; p = p->next)
        {
            // A new entry each time round, so a missing name or path stays empty instead of
            // keeping the previous device's. The strings are copied, because the list is freed
            // after the loop.
            HidEntry entry;
            entry.wVendorId = p->vendor_id;
            entry.wProductId = p->product_id;
            entry.wUsagePage = p->usage_page;
            entry.wUsage = p->usage;
            if (p->product_string != nullptr)
                entry.strProduct = p->product_string;
            if (p->path != nullptr)
                entry.strPath = p->path;
            pFound->entries.push_back(entry);
        }
        hid_free_enumeration(pList);
    }
    // After a failed start the list is empty and this gives -1.
    pFound->nController = FindControllerEntry(pFound->entries);
    pFound->hDevice = hid_open(kControllerVendorId, kControllerProductId, nullptr);
    // hid_open takes the first device listed with the ids: that one.
    if (pFound->hDevice != nullptr && pFound->nController >= 0)
        pFound->bShapeKnown = ReadHidShape(pFound->entries[static_cast<size_t>(pFound->nController)].strPath.c_str(),
                                           &pFound->shape, &pFound->strShapeProblem);
    else if (pFound->hDevice != nullptr)
        pFound->strShapeProblem = L"the controller opened but was not listed";
}

// Only the handle goes. The entries, the problem text and the shape remain, and ReportFindings
// prints them after this call. Clearing hDevice keeps a second call from closing the device twice.
void ReleaseHid(HidFindings* pFound)
{
    if (pFound->hDevice != nullptr)
        hid_close(pFound->hDevice);
    hid_exit();
    pFound->hDevice = nullptr;
}

int ReportFindings(HidFindings* pFound, bool bXInputLoaded)
{
    // Taken now, because ReleaseHid clears hDevice before the verdict and the listing need the
    // answer.
    const bool bOpened = pFound->hDevice != nullptr;
    // Quivex looks for a pad only when no HID device opens.
    const int nPad = bOpened ? kNoGamepad : FindXInputGamepad();
    PadSlot slots[XUSER_MAX_COUNT] = {};
    QueryPads(slots);
    ReleaseHid(pFound);

    const Verdict verdict = ChooseVerdict(bOpened, FoundShapeFit(*pFound), nPad);
    SayAll(FormatHidListing(pFound->entries, pFound->nController, bOpened, pFound->strProblem));
    SayShape(*pFound);
    SayAll(FormatPadListing(bXInputLoaded, slots, nPad));
    Say(VerdictLine(verdict, nPad));
    return VerdictExitStatus(verdict);
}

// Does not look at hDevice but takes the controller as open, so call it only when FindHid left a
// device there.
int SayHidVerdict(const HidFindings& found)
{
    const Verdict verdict = ChooseVerdict(true, FoundShapeFit(found), kNoGamepad);
    Say(VerdictLine(verdict, kNoGamepad));
    if (verdict != Verdict::Hid)
        SayShape(found);
    return VerdictExitStatus(verdict);
}

int SayPadVerdict()
{
    const int nPad = FindXInputGamepad();
    // The shape plays no part: no controller opened over HID.
    Say(VerdictLine(ChooseVerdict(false, ShapeFit::Unknown, nPad), nPad));
    return nPad;
}
