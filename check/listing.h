// QuivexCheck's listing and verdict: what Quivex's first connection pass
// would find, found with the calls Quivex makes.
#pragma once

#include <string>
#include <vector>

#include <hidapi.h>

#include "listing_rules.h"

// The HID devices, and the controller opened with the same call Quivex
// makes. Owns the open device: FindHid fills it, ReleaseHid lets it go.
struct HidFindings
{
    std::vector<HidEntry> entries;
    std::wstring strProblem;
    int nController = -1;
    hid_device* hDevice = nullptr;
    // The opened controller as the system's HID parser describes it.
    bool bShapeKnown = false;
    HidShape shape;
    std::wstring strShapeProblem;  // why it is not known
};

void FindHid(HidFindings* pFound);
// The pair to FindHid: closes the device the way Quivex does, or shuts the
// library down when none opened.
void ReleaseHid(HidFindings* pFound);

// With no arguments: lists the devices and pads, releases the findings and
// ends with the verdict. Returns the exit status.
int ReportFindings(HidFindings* pFound, bool bXInputLoaded);

// The verdict when the controller opened, as --rumble and --record begin:
// what the parser says follows it when that is not a plain yes. Returns the
// verdict's exit status, which the listing would end with.
int SayHidVerdict(const HidFindings& found);
// The verdict when it did not: Quivex looks for a pad then. Returns the pad
// Quivex would drive, or kNoGamepad.
int SayPadVerdict();
