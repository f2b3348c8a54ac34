#include "Tovrin.h"

#include "nrv/Log.h"

#include "UpdateChecker.h"

// One step of the state machine; at most one action per step.
void Tovrin::Supervise()
{
    m_ClosingProcesses.Step(Now());
    if (m_ScriptRunning && !PollStartupScript())
    {
        SuperviseRunningScript();
        return;
    }

    bool enable = false;
    if (m_SteamCmdPid != 0)
    {
        m_UpdatePending = false;
        m_SteamCmdSeen = true;
        m_ServerRevision.clear();
        m_ServerSnapshot.clear();
        m_StatusText = "SteamCMD is running updates";
        SetIcon(IDC_START_STOP, IDI_SPINNER_1 + static_cast<int>(m_SpinnerFrame % 4));
        ++m_SpinnerFrame;
        // The button cancels the start that waits for SteamCMD.
        enable = IsStartPending();
    }
    else if (m_ServerPid != 0)
    {
        if (m_ShuttingDown)
        {
            m_StatusText = "Game server is shutting down";
            SetIcon(IDC_START_STOP, IDI_BUTTON_STOPPING);
        }
        else
        {
            m_StatusText = "Game server is running";
            SetIcon(IDC_START_STOP, IDI_SWITCH_RUNNING);
            enable = true;
            NoteServerRunning();
            CheckRestartSchedule(Now());
        }
    }
    else if (!SuperviseStoppedServer(enable))
        return;
    EnableControl(IDC_START_STOP, enable);
}

// The steps with no server process. False means an early return: the button is left as it is.
bool Tovrin::SuperviseStoppedServer(bool& enable)
{
    if (m_ShuttingDown)
    {
        m_ShuttingDown = false;
        if (m_ManuallyStopped && !IsStartPending())
            EmitServerStopped();
        if (IsChecked(IDC_BACKUP_ON_SHUTDOWN))
            RunBackup();
    }

    if (WaitForWineStart())
        return true;
    if (m_UpdatePending)
    {
        // One SteamCMD at a time: an update waits for the check's (each of its tries is bounded).
        if (m_Updates->IsSteamCmdRunning() && !(IsChecked(IDC_NO_AUTO_UPDATE) && m_ServerExeFound))
        {
            m_StatusText = "Waiting for the update check's SteamCMD to end";
            enable = true;
            return true;
        }
        if (IsChecked(IDC_NO_AUTO_UPDATE) && m_ServerExeFound)
            m_UpdatePending = false;
        else if (RunSteamCmd())
        {
            // The run counts as seen even when it ends before the next step looks for it.
            m_UpdatePending = false;
            m_SteamCmdSeen = true;
            m_StatusText = "SteamCMD is running updates";
            enable = true;
        }
        else
        {
            m_StatusText = "Failed patching the server";
            EmitSteamCmdFailed("SteamCMD could not be started", {});
            // Without clearing the flags the next step would try again and show the same box every second.
            m_UpdatePending = false;
            m_StartPending = false;
            m_ManuallyStopped = true;
            ShowMessageBox(MB_ICONINFORMATION, "Failed patching the game server located at %s",
                           m_ServerLauncherExe.c_str());
        }
        return true;
    }

    if (m_SteamCmdSeen && m_StartPending && !CheckUpdateOutcome())
    {
        m_SteamCmdSeen = false;
        enable = true;
        return true;
    }
    m_SteamCmdSeen = false;
    m_SteamCmdRun.m_ExitCode
        .reset(); // a run that no start waited for (the settings save's) says nothing more
    if (m_StartPending)
    {
        enable = true; // cancels the start
        if (!m_ServerExeFound)
        {
            m_StatusText = "Waiting for the game server executable";
            return true;
        }
        // The mod list and the launch follow once the script has ended.
        if (m_RunStartupScript)
            return StartStartupScript();
        return FinishStart();
    }

    if (m_ServerExeFound)
    {
        NoteServerEnded();
        m_StatusText = "Server is not running";
        SetIcon(IDC_START_STOP, IDI_SWITCH_STOPPED);
        enable = true;
        if (m_StartIfNotRunning && !m_ManuallyStopped && MayAutoStart())
        {
            NRV_LOG(nrv::e_Important, nrv::e_Tovrin,
                    "Server is not running, auto-start is enabled, the server was not manually stopped: Launching "
                    "the startup procedure");
            StartGameServer(true);
        }
    }
    else
    {
        m_StatusText = "The game server executable could not be located";
        SetIcon(IDC_START_STOP, IDI_SERVER_MISSING);
        enable = true;
    }
    return true;
}

// The last steps of a start: the mod list, then the launch.
bool Tovrin::FinishStart()
{
    if (!PrepareWineForLaunch())
        return true;
    const bool written = GenerateModListFile();
    m_StartPending = false;
    if (!written)
    {
        NoteLaunchFailed();
        return false;
    }
    if (!LaunchGameServer())
    {
        m_StatusText = "Failed starting the server";
        ShowMessageBox(MB_ICONINFORMATION, "Failed starting the game server located at %s",
                       m_ServerLauncherExe.c_str());
        NoteLaunchFailed();
        return true;
    }
    m_LastLaunch = Now();
    m_ServerSeenSince = {};
    EmitServerStarted();
    return true;
}
