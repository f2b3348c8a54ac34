/*
 * Pure helpers for the window's rules: they map verdicts and port test results to indicator icons,
 * count UTF-8 characters, grade lengths and numeric ranges, and work out from the supervisor's
 * facts which controls are enabled and what the start/stop button's tooltip says. They return
 * values only, and callers such as CheckForm apply them to controls.
 */
#include "FormRules.h"

int32_t GetIndicatorIcon(CheckLevel level)
{
    switch (level)
    {
    case CheckLevel::e_Valid:
        return IDI_LIGHT_GREEN;
    case CheckLevel::e_Warning:
        return IDI_LIGHT_YELLOW;
    case CheckLevel::e_Error:
        return IDI_LIGHT_RED;
    case CheckLevel::e_Neutral:
        break;
    }
    // e_Neutral, and any value outside the four named ones, gets grey.
    return IDI_LIGHT_GREY;
}

int32_t GetPortTestIcon(int32_t result)
{
    switch (result)
    {
    case 0:
        return IDI_LIGHT_GREY;
    case 1:
        return IDI_LIGHT_GREEN;
    default:
        return IDI_LIGHT_RED;
    }
}

size_t CountCharacters(std::string_view text)
{
    size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

CheckLevel CheckLength(std::string_view text, size_t errorBelow, size_t warnBelow)
{
    size_t length = CountCharacters(text);
    // An errorBelow of 0 never gives an error; length 2 with limits 1 and 4 gives a warning.
    if (length < errorBelow)
        return CheckLevel::e_Error;
    return length < warnBelow ? CheckLevel::e_Warning : CheckLevel::e_Valid;
}

CheckLevel CheckRange(int64_t value, int64_t errorMin, int64_t errorMax, int64_t validMin, int64_t validMax)
{
    // Both bounds are inclusive: with an error range of [1, 100] and a valid range of [10, 50], 5
    // is a warning, 0 an error and 20 valid.
    if (value < errorMin || value > errorMax)
        return CheckLevel::e_Error;
    return value < validMin || value > validMax ? CheckLevel::e_Warning : CheckLevel::e_Valid;
}

std::vector<ControlState> ComputeControlStates(const SupervisorFacts& facts)
{
    // The settings controls are enabled only when nothing runs or is pending: no server, no
    // SteamCMD process, no update, SteamCMD not seen and no start pending.
    const bool idle = facts.m_ServerPid == 0 && facts.m_SteamCmdPid == 0 && !facts.m_UpdatePending &&
                      !facts.m_SteamCmdSeen && !facts.m_StartPending;
    const bool stopped = facts.m_ServerPid == 0;
    const bool running = facts.m_ServerPid != 0 && !facts.m_ShuttingDown;
    // Broadcasting needs a running server that is not shutting down, and the saved remote-console
    // setting, not the box's unsaved state.
    const bool broadcast = running && facts.m_RconEnabled;
    std::vector<ControlState> states;
    for (int32_t id :
         {IDC_BRANCH_DEFAULT, IDC_BRANCH_TESTLIVE, IDC_VALIDATE, IDC_SERVER_NAME, IDC_SERVER_PASSWORD,
          IDC_ADMIN_PASSWORD, IDC_MAX_PLAYERS, IDC_REGION, IDC_MOD_LIST, IDC_MAX_TICK_RATE, IDC_RCON_ENABLED,
          IDC_RCON_PORT, IDC_RCON_PASSWORD, IDC_RCON_KARMA, IDC_BATTLEYE, IDC_VAC})
        states.push_back({id, idle});
    for (int32_t id : {IDC_TEST_PORTS, IDC_GAME_PORT, IDC_RAW_UDP_PORT, IDC_QUERY_PORT, IDC_MULTIHOME,
                       IDC_MULTIHOME_IP, IDC_SELECT_ADAPTER})
        states.push_back({id, stopped});
    states.push_back({IDC_RESTART, running});
    states.push_back({IDC_BROADCAST, broadcast});
    states.push_back({IDC_BROADCAST_TEXT, broadcast});
    return states;
}

// What pressing the button does now, as OnStartStopClicked decides it.
const char* GetStartStopToolTip(const SupervisorFacts& facts, bool serverInstalled)
{
    // The checks mirror OnStartStopClicked: a server process comes first, then any pending start.
    // A running script also counts as something to cancel.
    if (facts.m_ServerPid != 0)
        return "Stop the server";
    if (facts.m_UpdatePending || facts.m_StartPending || facts.m_ScriptRunning)
        return "Cancel the start";
    return serverInstalled ? "Start the server" : "Install and start the server";
}
