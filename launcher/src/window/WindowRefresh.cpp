// The 5-second refresh of the window.
#include "FormRules.h"
#include "GameLogView.h"
#include "Tovrin.h"

// The steps of the refresh, in their order.
void Tovrin::RefreshWindow()
{
    CheckForm(); // for its indicators and the restart schedule; "Save Changes" keeps its state
    ShowPortIndicators();
    ShowNetworkInformation();
    UpdateVersionLabel();
    UpdateGameLogView();
    // Loaded values get their indicators now rather than five seconds later.
    if (LoadSettings())
        CheckForm();
    UpdateControlStates();
}

SupervisorFacts Tovrin::GetSupervisorFacts() const
{
    SupervisorFacts facts;
    facts.m_ServerPid = m_ServerPid;
    facts.m_SteamCmdPid = m_SteamCmdPid;
    facts.m_UpdatePending = m_UpdatePending;
    facts.m_SteamCmdSeen = m_SteamCmdSeen;
    facts.m_StartPending = m_StartPending;
    facts.m_ScriptRunning = m_ScriptRunning;
    facts.m_ShuttingDown = m_ShuttingDown;
    facts.m_RconEnabled = m_RconEnabled;
    return facts;
}

void Tovrin::UpdateControlStates()
{
    for (const ControlState& state : ComputeControlStates(GetSupervisorFacts()))
        EnableControl(state.m_Id, state.m_Enabled);
}

void Tovrin::UpdateStartStopToolTip()
{
    const String tip = GetStartStopToolTip(GetSupervisorFacts(), m_ServerExeFound);
    if (GetToolTip(IDC_START_STOP) != tip)
        SetToolTip(IDC_START_STOP, tip);
}

// Only what the log gained is read and added; the view and the launcher's copy keep the newest text.
void Tovrin::UpdateGameLogView()
{
    GameLogGrowth growth = ReadGameLogGrowth(m_GameLogFile, m_GameLog, c_GameLogKeepBytes);
    if (growth.m_Text.empty())
        return;
    if (growth.m_Restart)
    {
        m_GameLogText.clear();
        SetLogViewText(IDC_GAME_LOG, "");
    }
    m_GameLogText += growth.m_Text;
    m_GameLogText.erase(0, nrv::GetLogTrimOffset(m_GameLogText, c_GameLogKeepBytes));
    AppendLogViewText(IDC_GAME_LOG, growth.m_Text, c_GameLogKeepBytes);
}
