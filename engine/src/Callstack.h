#pragma once

// Return addresses of a thread and their symbols, through libunwind loaded at run time.

#include <cstddef>
#include <cstdint>

#include "CrashSafe.h"

namespace nrv::crash
{

struct StackFrame
{
    uint64_t m_Address = 0;
    uint64_t m_Displacement = 0;
    int m_NameError = 0; // libunwind's code when no name was found
    bool m_HasName = false;
    char m_Name[240] = {};
};

struct StackCapture
{
    static constexpr uint32_t e_MaxFrames = 2048;
    uint32_t m_Count = 0;
    bool m_FirstIsExact = false; // a signal's interrupted instruction rather than a return address
    StackFrame m_Frames[e_MaxFrames];
};

// Loads the unwinder once; false (and no stacks) when it is missing. Called when the handlers are installed.
bool LoadCallstackSupport();
bool IsCallstackSupportLoaded();
// Forgets the unwinder, as if it could not be loaded: for tests of reports without a stack.
void DisableCallstackSupport();

// Walks from a signal's context (its interrupted frame first) or, with a null context, from the caller of
// this function. Safe in a signal handler. Returns the number of frames.
uint32_t CaptureStack(StackCapture& capture, const void* signalContext);

// The stack text ("\n[0x...] name + 0x.." per frame) and the unique id: 32 upper-case hex digits of the MD5
// of each frame's linkage name and 8-byte displacement. With demangle (which allocates) names read as in
// source. False when there are no frames.
bool FormatStack(const StackCapture& capture, SafeText& text, char uniqueId[33], bool demangle);

} // namespace nrv::crash
