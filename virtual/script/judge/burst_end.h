// How a burst of reports may end, said once: the session judge, the engine's
// pacing test, the flood row and the stack benchmark all ask this, and
// docs/architecture.md ("Rumble pacing") states it. Pure: levels in, a
// yes or no out, with nothing of the judge's log around it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "reports.h"

// (motor 1, motor 2, main) as a vibration report carries them.
struct Levels
{
    uint8_t by1 = 0;
    uint8_t by2 = 0;
    uint8_t byMain = 0;
    bool operator==(const Levels& other) const
    {
        return by1 == other.by1 && by2 == other.by2 && byMain == other.byMain;
    }
    bool operator!=(const Levels& other) const { return !(*this == other); }
    std::string Text() const
    {
        char szText[32];
        snprintf(szText, sizeof(szText), "%u/%u/main %02x", by1, by2, byMain);
        return szText;
    }
};

// The levels of a written vibration report, read from its byte 2 on: the
// two trigger levels, then the main level twice. False when the two main
// bytes differ, which no report the engine builds does; the levels are read
// all the same.
inline bool ReadLevels(const uint8_t* pbyFromByte2, Levels* pLevels)
{
    pLevels->by1 = pbyFromByte2[0];
    pLevels->by2 = pbyFromByte2[1];
    pLevels->byMain = pbyFromByte2[2];
    return pbyFromByte2[2] == pbyFromByte2[3];
}

// What a non-idle report asks for, as the engine writes it.
inline Levels AskedBy(const InputLevels& input)
{
    Levels levels;
    levels.by1 = ScaleTriggerLevel(input.byTrigger1);
    levels.by2 = ScaleTriggerLevel(input.byTrigger2);
    levels.byMain = input.byMainLevel;
    return levels;
}

// The levels of a written report as the sender's write-back leaves them for
// its next wake: the triggers scaled once more, the main level as it was.
inline Levels Rescaled(const Levels& written)
{
    Levels levels = written;
    levels.by1 = ScaleTriggerLevel(written.by1);
    levels.by2 = ScaleTriggerLevel(written.by2);
    return levels;
}

// The last write of a burst carries the last report's levels, or those
// levels scaled once more when a wake without a fresh report follows it:
// the sender writes its scaled levels back into the snapshot, and a report
// that lands while it takes the snapshot leaves a wake behind. Nothing
// else: scaled twice, or an earlier report's levels, is a fault. A report
// stored in the few instructions between the sender's read of the snapshot
// and its write-back is lost to the older levels scaled (no lock covers the
// snapshot, on purpose); this calls that a fault too, and no run has met it.
inline bool IsBurstEndAsPromised(const Levels& lastAsked, const Levels& lastWritten)
{
    return lastWritten == lastAsked || lastWritten == Rescaled(lastAsked);
}
