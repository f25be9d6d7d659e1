// QuivexCheck: a console program that answers "what would Quivex do here?"
// It opens the controller and finds the XInput pad the way Quivex does, with
// the engine's own code, and writes to a device only for --rumble.
#include <windows.h>

#include <string>
#include <vector>

#include "check_options.h"
#include "console.h"
#include "listing.h"
#include "recorder.h"
#include "rumble.h"
#include "system_libraries.h"

int wmain(int argc, wchar_t** argv)
{
    // Before anything loads a library by name, as in Quivex.
    RestrictDllSearchToSystem();

    CheckOptions options;
    std::wstring strError;
    if (!ParseArguments(std::vector<std::wstring>(argv + 1, argv + argc), &options, &strError))
    {
        Complain(strError);
        return kExitBadInput;
    }
    if (options.mode == CheckMode::Help)
    {
        WriteText(STD_OUTPUT_HANDLE, UsageText());
        return kExitOk;
    }

    // The file first: a name that cannot be used is a bad input, said
    // before any device is touched.
    RecordingFile recording;
    if (options.mode == CheckMode::Record && !CreateRecordingFile(options.strRecordPath, &recording, &strError))
    {
        Complain(strError);
        return kExitBadInput;
    }
    bool bKeepRecording = false;

    // The listing writes nothing to a device, so Ctrl+C may end it at once.
    int nStatus = kExitOk;
    if (!BeginStopHandling(options.mode != CheckMode::Report, &strError))
    {
        ComplainInternal(strError);
        nStatus = kExitInternal;
    }
    else
    {
        const bool bXInputLoaded = LoadSystemXInput();
        HidFindings found;
        FindHid(&found);
        switch (options.mode)
        {
        case CheckMode::Rumble:
            nStatus = Rumble(&found);
            break;
        case CheckMode::Record:
            nStatus = Record(&found, recording, options.dRecordSeconds, &bKeepRecording);
            break;
        default:
            nStatus = ReportFindings(&found, bXInputLoaded);
            break;
        }
        FreeSystemXInput();
        EndStopHandling();
    }
    CloseRecordingFile(&recording, bKeepRecording);
    return nStatus;
}
