// Records the texts that would have been shown in message boxes.
#pragma once

#include <string>
#include <vector>

namespace fakemsgbox
{
void Reset();
std::vector<std::wstring> Shown();
}  // namespace fakemsgbox
