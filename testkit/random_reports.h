// A long run of random input reports, 0 to 16 bytes long, through the real
// reader and send worker against the fake controller, with every write
// checked afterwards. The engine tests run a shorter one, the benchmark the
// full million.
#pragma once

#include <windows.h>

#include <string>

// Set it to repeat a run: the seed is printed with every run.
const char* const kRandomSeedVariable = "QUIVEX_RANDOM_SEED";

// The seed in QUIVEX_RANDOM_SEED when it is set, else one from the clock.
unsigned int RandomReportSeed();

struct RandomRunResult
{
    int nReports = 0;
    int nNonIdle = 0;   // reports that the reader evaluates as not idle
    int nWrites = 0;
    int nRestarts = 0;
    double dSeconds = 0;
    std::string fault;  // empty when every check held, else the first fault found
};

// Streams nReports random reports, stopping the engine nStops times while
// reports are still queued and starting it again. Checks that every write is
// a sound vibration report, that writes never outnumber the reports that
// asked for one, and that at most the write in progress follows a stop.
// Expects the device lock and the wake event in place, the engine stopped
// and the fake controller reset.
RandomRunResult RunRandomReports(unsigned int uSeed, int nReports, int nStops);
