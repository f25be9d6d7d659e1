#include "measure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

LONGLONG FromMs(double dMs)
{
    return static_cast<LONGLONG>(dMs * QpcTicksPerMs());
}

Percentiles Summarise(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
    return {at(0.50), at(0.99)};
}

void PrintPercentileHeader()
{
    printf("%-44s %10s %10s %8s %8s\n", "measure", "p50 ms", "p99 ms", "x p50", "x p99");
}

long ParseCount(const char* pszArg, long nDefault)
{
    if (pszArg == nullptr)
        return nDefault;
    char* pszEnd = nullptr;
    const long n = strtol(pszArg, &pszEnd, 10);
    return (pszEnd == pszArg || *pszEnd != '\0' || n <= 0) ? -1 : n;
}
