// The virtual controller's log (docs/virtual-controller.md) read back into
// entries. Plain standard C++, so that the session judge built on it runs on
// the build machine as well as beside the tests under Wine.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// One line of the log: "TIME\tEVENT\tkey=value...".
struct LogEntry
{
    double dMs = 0;  // since the program started
    std::string strEvent;
    std::map<std::string, std::string> fields;
    int nLine = 0;  // in the file, from 1

    std::string Field(const std::string& strKey) const;
    bool Is(const char* pszEvent, const char* pszKey = nullptr, const char* pszValue = nullptr) const;
    // A "play" line of the script's event pszWhat ("report", "unplug"...).
    bool IsPlay(const char* pszWhat) const { return Is("play", "event", pszWhat); }
    // A field read as a number (decimal, or 0x hex); nDefault when it is
    // missing or not a number.
    long Number(const std::string& strKey, long nDefault = -1) const;
    // The bytes of a field such as "report=00 03 aa"; false when it is
    // missing or not hex bytes.
    bool Bytes(const std::string& strKey, std::vector<uint8_t>* pBytes) const;
};
std::ostream& operator<<(std::ostream& os, const LogEntry& entry);

struct UnreadableLine
{
    int nLine;
    std::string strText;
};

struct ParsedLog
{
    std::vector<LogEntry> entries;
    std::vector<UnreadableLine> unreadable;
    // A last line with no end yet: still being written while the program
    // runs, cut short when it has ended.
    std::string strUnfinished;
    int nLines = 0;  // whole lines read so far
};

ParsedLog ParseLog(const std::string& strText);
// A log still being written, read a piece at a time as it grows: what
// strMore completes joins *pLog, numbered on from the lines before it.
void AppendToParsedLog(ParsedLog* pLog, const std::string& strMore);

// How the script's awaits have put the session off so far (the sum of
// their waits), and whether the player has played its "end": what one
// who waits for the session's end reads of its timing.
struct PlayedSoFar
{
    double dWaitedMs = 0;
    bool bEnded = false;
};
PlayedSoFar ReadPlayedSoFar(const std::vector<LogEntry>& entries);

// The entries of one event, in order.
std::vector<LogEntry> SelectEvents(const std::vector<LogEntry>& entries, const char* pszEvent);
