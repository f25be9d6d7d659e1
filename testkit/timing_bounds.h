// What the tests allow of the engine's paces, in ms, for the timing tests
// over the fakes and the session judge over a program's log alike, and the
// bounds the judge's timeline and its rules both weigh by. Generous,
// because Wine on a shared machine is noisy, yet a pace twice as fast or half
// as fast crosses them. Not the engine's own constants: a change there must
// fail here, not move the bound with it.
#pragma once

#include <cstddef>
#include <vector>

// The reconnect pause is a second: two looks for the controller come no
// closer than this ...
const double kReconnectPauseMinMs = 900;
// ... and a plugged controller is opened within a pass and a pause.
const double kReconnectPauseMaxMs = 1500;

// A driven pad is set every 100 ms, on average.
const double kPadPollMeanMinMs = 80;
const double kPadPollMeanMaxMs = 150;

// Reports on one device closer together than this are one burst: the
// writes after them answer them together.
const double kBurstGapMs = 500;

// The controller's firmware takes rumble at most every 10 ms: no more
// vibration writes than this reach it in any one second.
const size_t kMostWritesInASecond = 100;

// The most of these moments (ms, in order) that fall within one second.
inline size_t MostWithinASecond(const std::vector<double>& momentsMs)
{
    size_t nMost = 0;
    size_t nFirst = 0;
    for (size_t i = 0; i < momentsMs.size(); ++i)
    {
        while (momentsMs[i] - momentsMs[nFirst] >= 1000.0)
            ++nFirst;
        nMost = i - nFirst + 1 > nMost ? i - nFirst + 1 : nMost;
    }
    return nMost;
}
