// quivex-session-judge: the session judge on the build machine, for the demo.
// One line per fault and a verdict line that scripts read; an exit status
// that says which. With --rows, also what each report and pad state was, for
// the demo to draw without knowing the engine's rules.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "session_judge.h"
#include "session_rows.h"
#include "session_timeline.h"

namespace
{
enum JudgeExit
{
    kExitClean = 0,     // the program did what it should
    kExitFaults = 1,    // it misbehaved: each fault is named
    kExitBadInput = 2,  // usage, or a log that cannot be read
    kExitSetup = 3,     // the log is not of the program with the virtual controller
};

const char kUsage[] =
    "usage: quivex-session-judge LOG [--stop MS]... [--start MS]... [--rows] [--growing]\n"
    "Judges a session from the virtual controller's log (docs/virtual-controller.md).\n"
    "  --stop MS    the run was stopped (Stop or EXIT) at MS on the log's clock\n"
    "  --start MS   the run was started again (Start) at MS\n"
    "  --rows       first one line per report, pad state, write, setting,\n"
    "               stretch with a device open or a pad driven, and other event\n"
    "               the script played, then the log's extent\n"
    "  --growing    the log is still being written: a last line without its end\n"
    "               is not yet a line\n"
    "Prints one line per fault or setup problem, the counts, then\n"
    "\"verdict ok\", \"verdict faults\" or \"verdict setup\".\n"
    "exit status: 0 ok, 1 faults, 2 bad input, 3 setup\n";

bool ParseMs(const char* pszText, double* pdMs)
{
    char* pszEnd = nullptr;
    *pdMs = strtod(pszText, &pszEnd);
    return pszEnd != pszText && *pszEnd == '\0' && *pdMs >= 0;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '-')
    {
        fputs(kUsage, stderr);
        return kExitBadInput;
    }
    SessionFacts facts;
    bool bRows = false, bGrowing = false;
    for (int i = 2; i < argc; ++i)
    {
        if (strcmp(argv[i], "--rows") == 0)
        {
            bRows = true;
            continue;
        }
        if (strcmp(argv[i], "--growing") == 0)
        {
            bGrowing = true;
            continue;
        }
        double dMs = 0;
        const bool bStop = strcmp(argv[i], "--stop") == 0;
        if ((!bStop && strcmp(argv[i], "--start") != 0) || i + 1 >= argc || !ParseMs(argv[i + 1], &dMs))
        {
            fprintf(stderr, "quivex-session-judge: bad argument \"%s\"\n%s", argv[i], kUsage);
            return kExitBadInput;
        }
        (bStop ? facts.stopsMs : facts.startsMs).push_back(dMs);
        ++i;
    }

    std::ifstream file(argv[1], std::ios::binary);
    if (!file)
    {
        fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return kExitBadInput;
    }
    std::ostringstream text;
    text << file.rdbuf();
    const std::string strText = text.str();
    ParsedLog log = ParseLog(strText);
    // The program has ended: a line without its end was cut short.
    if (!bGrowing && !log.strUnfinished.empty())
        log.unreadable.push_back({log.nLines + 1, log.strUnfinished});

    const SessionTimeline timeline = ReadTimeline(log, facts);
    if (bRows)
        fputs(DescribeRows(timeline).c_str(), stdout);
    const SessionVerdict verdict = JudgeTimeline(log, timeline);
    for (const std::string& strProblem : verdict.setupProblems)
        printf("setup    %s\n", strProblem.c_str());
    for (const SessionFaultFound& f : verdict.faults)
    {
        if (f.dMs >= 0)
            printf("fault    %-22s %8.3f s  %s\n", SessionFaultName(f.fault), f.dMs / 1000, f.strText.c_str());
        else
            printf("fault    %-22s %8s    %s\n", SessionFaultName(f.fault), "-", f.strText.c_str());
    }
    const SessionCounts& c = verdict.counts;
    printf("counts   reports=%d dropped=%d read=%d writes=%d reconnects=%d pad_settings=%d\n", c.nReports, c.nDropped,
           c.nRead, c.nWrites, c.nReconnects, c.nPadSettings);
    if (!verdict.setupProblems.empty())
    {
        printf("verdict  setup\n");
        return kExitSetup;
    }
    printf("verdict  %s\n", verdict.faults.empty() ? "ok" : "faults");
    return verdict.faults.empty() ? kExitClean : kExitFaults;
}
