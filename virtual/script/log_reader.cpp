/*
 * Text is cut into lines by AppendToParsedLog, which ParseLog also uses, starting from an empty
 * log. ParseLine turns a line into an entry or rejects it, and rejected lines are kept with their
 * numbers. Field values stay text until Number or Bytes interprets them. ReadPlayedSoFar and
 * SelectEvents then walk the finished entries.
 */
#include "log_reader.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace
{
bool ParseNumber(const std::string& strText, long* pnValue)
{
    // strtol would stop at the end of an empty text at once, which the check below would take for
    // a good 0.
    if (strText.empty())
        return false;
    char* pszEnd = nullptr;
    // strtol sets errno on overflow but doesn't clear it on success, so an old error would reject
    // a good number.
    errno = 0;
    // Base 0 lets the prefix choose: "10" gives 10, "0x10" gives 16.
    const long nValue = strtol(strText.c_str(), &pszEnd, 0);
    if (errno != 0 || *pszEnd != '\0')
        return false;
    *pnValue = nValue;
    return true;
}

std::vector<std::string> SplitTabs(const std::string& strLine)
{
    std::vector<std::string> parts;
    size_t nStart = 0;
    for (size_t nTab = strLine.find('\t'); nTab != std::string::npos; nStart = nTab + 1, nTab = strLine.find('\t', nStart))
        parts.push_back(strLine.substr(nStart, nTab - nStart));
    // The rest after the last tab is a part even when empty, so ParseLine rejects a line that ends
    // in a tab.
    parts.push_back(strLine.substr(nStart));
    return parts;
}

// False for a line that is not one of the log's: a time, an event, and
// nothing but key=value after them.
bool ParseLine(const std::string& strLine, LogEntry* pEntry)
{
    const std::vector<std::string> parts = SplitTabs(strLine);
    if (parts.size() < 2 || parts[0].empty() || parts[1].empty())
        return false;
    char* pszEnd = nullptr;
    pEntry->dMs = strtod(parts[0].c_str(), &pszEnd);
    if (*pszEnd != '\0')
        return false;
    pEntry->strEvent = parts[1];
    for (size_t i = 2; i < parts.size(); ++i)
    {
        // Only the first '=' splits: "a=b=c" is key "a" with value "b=c". The value may be empty,
        // the key may not, and a repeated key keeps its last value.
        const size_t nEq = parts[i].find('=');
        if (nEq == std::string::npos || nEq == 0)
            return false;
        pEntry->fields[parts[i].substr(0, nEq)] = parts[i].substr(nEq + 1);
    }
    return true;
}
}  // namespace

std::string LogEntry::Field(const std::string& strKey) const
{
    // A missing key and an empty value look the same to the caller; Bytes searches the map itself
    // to tell them apart.
    const auto it = fields.find(strKey);
    return it != fields.end() ? it->second : std::string();
}

bool LogEntry::Is(const char* pszEvent, const char* pszKey, const char* pszValue) const
{
    // When pszKey is given, pszValue must be given too, as it is compared as a string.
    return strEvent == pszEvent && (pszKey == nullptr || Field(pszKey) == pszValue);
}

long LogEntry::Number(const std::string& strKey, long nDefault) const
{
    long nValue = 0;
    return ParseNumber(Field(strKey), &nValue) ? nValue : nDefault;
}

bool LogEntry::Bytes(const std::string& strKey, std::vector<uint8_t>* pBytes) const
{
    const auto it = fields.find(strKey);
    if (it == fields.end())
        return false;
    // An empty field succeeds with no bytes. On a bad byte the ones read before it stay in
    // *pBytes, so use them only after true.
    pBytes->clear();
    const std::string& strText = it->second;
    size_t i = 0;
    while (i < strText.size())
    {
        if (strText[i] == ' ')
        {
            ++i;
            continue;
        }
        const size_t nEnd = strText.find(' ', i);
        const std::string strByte = strText.substr(i, nEnd == std::string::npos ? std::string::npos : nEnd - i);
        // With at most two characters, testing the first and the last tests them all: "5" gives 5
        // and "aa" gives 170, while "0x" fails.
        if (strByte.size() > 2 || !isxdigit(static_cast<unsigned char>(strByte[0])) ||
            !isxdigit(static_cast<unsigned char>(strByte.back())))
            return false;
        pBytes->push_back(static_cast<uint8_t>(strtoul(strByte.c_str(), nullptr, 16)));
        i += strByte.size();
    }
    return true;
}

std::ostream& operator<<(std::ostream& os, const LogEntry& entry)
{
    os << entry.dMs << " " << entry.strEvent;
    for (const auto& field : entry.fields)
        os << " " << field.first << "=" << field.second;
    return os;
}

ParsedLog ParseLog(const std::string& strText)
{
    ParsedLog log;
    AppendToParsedLog(&log, strText);
    return log;
}

void AppendToParsedLog(ParsedLog* pLog, const std::string& strMore)
{
    // The held-back tail goes in front: "5.0\tlo" followed by "ad\n6" completes one "load" entry
    // and leaves "6" waiting.
    const std::string strText = pLog->strUnfinished + strMore;
    size_t nStart = 0;
    for (size_t nEnd = strText.find('\n'); nEnd != std::string::npos; nStart = nEnd + 1, nEnd = strText.find('\n', nStart))
    {
        // Blank lines are counted before they are skipped, so nLine matches the line's place in
        // the file.
        const int nLine = ++pLog->nLines;
        std::string strLine = strText.substr(nStart, nEnd - nStart);
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        if (strLine.find_first_not_of(" \t") == std::string::npos)
            continue;
        LogEntry entry;
        entry.nLine = nLine;
        if (ParseLine(strLine, &entry))
            pLog->entries.push_back(entry);
        else
            pLog->unreadable.push_back({nLine, strLine});
    }
    pLog->strUnfinished = strText.substr(nStart);
}

PlayedSoFar ReadPlayedSoFar(const std::vector<LogEntry>& entries)
{
    PlayedSoFar played;
    for (const LogEntry& entry : entries)
    {
        // Waits that timed out count as well, since only the event's prefix is tested; a missing
        // "waited" adds 0.
        if (entry.IsPlay("end"))
            played.bEnded = true;
        else if (entry.Is("play") && entry.Field("event").compare(0, 6, "await-") == 0)
            played.dWaitedMs += strtod(entry.Field("waited").c_str(), nullptr);
    }
    return played;
}

std::vector<LogEntry> SelectEvents(const std::vector<LogEntry>& entries, const char* pszEvent)
{
    std::vector<LogEntry> selected;
    for (const LogEntry& entry : entries)
        if (entry.strEvent == pszEvent)
            selected.push_back(entry);
    return selected;
}
