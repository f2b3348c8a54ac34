#pragma once

#include <cstdint>
#include <optional>
#include <string>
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
    // From the server's last query answer; unknown while it does not answer.
    std::optional<int32_t> m_Players;
    int32_t m_MaxPlayers = 0;
    std::vector<std::string> m_PlayerNames;
};

// The parts of the bar, left to right; the last one reaches the right border.
std::vector<nrv::StatusPart> BuildStatusParts(const StatusFigures& figures);

// The players part's tooltip: who is on, as the server names them.
nrv::String FormatPlayerNames(int32_t players, const std::vector<std::string>& names);

// The state part's text: the status line, with the restart line in parentheses when there is one.
nrv::String FormatStateText(const nrv::String& status, const nrv::String& restart);
