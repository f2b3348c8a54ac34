#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "toolbox/ResourceIds.h"

// The verdict of one validity rule, shown by an indicator icon.
enum class CheckLevel
{
    e_Valid,
    e_Warning,
    e_Error,
    e_Neutral,
};

// The indicator icon of a verdict: green, yellow, red, grey.
int32_t GetIndicatorIcon(CheckLevel level);

// The icon of a port test result: 0 untested (grey), 1 accessible (green), anything else failed (red).
int32_t GetPortTestIcon(int32_t result);

// Characters of a UTF-8 text (continuation bytes do not count).
size_t CountCharacters(std::string_view text);

// Error below errorBelow characters, warning below warnBelow, valid otherwise.
CheckLevel CheckLength(std::string_view text, size_t errorBelow, size_t warnBelow);

// Error outside [errorMin, errorMax]; inside it a warning outside [validMin, validMax]; valid otherwise.
CheckLevel CheckRange(int64_t value, int64_t errorMin, int64_t errorMax, int64_t validMin, int64_t validMax);

// What the supervisor is doing, as the control enabling reads it.
struct SupervisorFacts
{
    uint32_t m_ServerPid = 0;
    uint32_t m_SteamCmdPid = 0;
    bool m_UpdatePending = false;
    bool m_SteamCmdSeen = false;
    bool m_StartPending = false;
    bool m_ScriptRunning = false;
    bool m_ShuttingDown = false;
    bool m_RconEnabled = false; // the saved setting
};

struct ControlState
{
    int32_t m_Id;
    bool m_Enabled;
};

// Which controls the supervisor's state enables or disables; controls not listed stay as they are.
std::vector<ControlState> ComputeControlStates(const SupervisorFacts& facts);

// The tooltip of the start/stop button: what pressing it does now.
const char* GetStartStopToolTip(const SupervisorFacts& facts, bool serverInstalled);
