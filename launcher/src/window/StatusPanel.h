#pragma once

#include <cstdint>
#include <vector>

#include "nrv/String.h"
#include "nrv/Time.h"
#include "toolbox/DialogBackend.h"

// What one update of the status bar shows, gathered from the launcher and the machine.
struct StatusFigures
{
    float m_CpuLoad = 0.0f;
    uint32_t m_UpdateCount = 0;
    bool m_ServerRunning = false;
    nrv::TimeSpan m_SystemUptime;
    nrv::TimeSpan m_ServerUptime;
    bool m_MemoryInfoValid = false;
    uint64_t m_WorkingSet = 0;
    uint64_t m_PeakWorkingSet = 0;
    nrv::String m_OsVersion; // read only while the server is stopped
    nrv::String m_StatusText;
    nrv::String m_RestartText;
};

// The parts of the bar, left to right; the last one reaches the right border.
std::vector<nrv::StatusPart> BuildStatusParts(const StatusFigures& figures);

// The state part's text: the status line, with the restart line in parentheses when there is one.
nrv::String FormatStateText(const nrv::String& status, const nrv::String& restart);
