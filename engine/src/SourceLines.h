#pragma once

// Source file and line of code addresses in this process, from the debug information (elfutils' libdwfl).
// Reads files and allocates: not for a fatal-signal handler.

#include <cstdint>

#include "CrashSafe.h"

struct Dwfl;

namespace nrv::crash
{

class SourceLines
{
public:
    SourceLines() = default;
    ~SourceLines();
    SourceLines(const SourceLines&) = delete;
    SourceLines& operator=(const SourceLines&) = delete;

    // Reports the process's modules; false when that fails (no lines then).
    bool Open();
    // Appends " in FILE line N" when the debug information knows the address.
    void Append(uint64_t address, SafeText& text);

private:
    Dwfl* m_Dwfl = nullptr;
};

} // namespace nrv::crash
