// Reads a script on the build machine, before anything starts:
// one line naming the file, the line and the fault, or the session's length.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "script.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s SESSION.txt\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file)
    {
        fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 2;
    }
    std::ostringstream text;
    text << file.rdbuf();

    vcontrol::Script script;
    std::string strError;
    if (!vcontrol::ParseScript(text.str(), argv[1], &script, &strError))
    {
        fprintf(stderr, "%s\n", strError.c_str());
        return 2;
    }
    printf("end_ms=%.0f events=%zu\n", script.dEndMs, script.events.size());
    return 0;
}
