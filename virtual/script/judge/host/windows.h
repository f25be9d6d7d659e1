// The judge is also built for the build machine, where there is no Windows
// SDK: these are the few types the engine's rule headers (reports.h,
// xinput_fallback.h) use, as the SDK defines them, so that the judge applies
// the engine's own rules rather than a copy of them.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int16_t SHORT;
typedef int64_t LONGLONG;
