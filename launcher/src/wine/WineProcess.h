#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The Linux path of the Windows program that a Wine process runs, found from its command line (where Wine
// puts the program's Windows path), its prefix and, for a program started by a relative name, its mapped
// files. Empty for a process that is not a Wine program or whose program cannot be told.
std::string WineProgramPath(uint32_t pid, std::string_view imagePath);
