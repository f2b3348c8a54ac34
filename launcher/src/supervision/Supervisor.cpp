#include "Tovrin.h"

#include "nrv/Log.h"
#include "os/CommandWords.h"
#include "os/Process.h"
#include "os/Spawn.h"

ScriptCommand SplitScriptCommand(const std::string& text)
{
    ScriptCommand command{text, ""};
    if (!text.empty() && text[0] == '"')
    {
        const size_t close = text.find('"', 1);
        if (close != std::string::npos)
            command = {text.substr(1, close - 1), text.substr(close + 1)};
    }
    else if (const size_t blank = text.find(' ', 1); !text.empty() && blank != std::string::npos)
        command = {text.substr(0, blank), text.substr(blank + 1)};
    return command;
}

// One step of the state machine; at most one action per step.
void Tovrin::Supervise()
{
    if (m_ScriptRunning && !PollStartupScript())
        return;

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
        if (IsChecked(IDC_BACKUP_ON_SHUTDOWN))
            RunBackup();
    }

    if (WaitForWineStart())
        return true;
    if (m_UpdatePending)
    {
        if (IsChecked(IDC_NO_AUTO_UPDATE) && m_ServerExeFound)
            m_UpdatePending = false;
        else if (!RunSteamCmd())
        {
            m_StatusText = "Failed patching the server";
            // Without clearing the flags the next step would try again and show the same box every second.
            m_UpdatePending = false;
            m_StartPending = false;
            m_ManuallyStopped = true;
            ShowMessageBox(MB_ICONINFORMATION, "Failed patching the game server located at %s",
                           m_ServerLauncherExe.c_str());
        }
        return true;
    }

    m_SteamCmdSeen = false;
    if (m_StartPending)
    {
        if (!m_ServerExeFound)
            return true;
        // The mod list and the launch follow once the script has ended.
        if (m_RunStartupScript)
            return StartStartupScript();
        return FinishStart();
    }

    if (m_ServerExeFound)
    {
        m_StatusText = "Server is not running";
        SetIcon(IDC_START_STOP, IDI_SWITCH_STOPPED);
        enable = true;
        if (m_StartIfNotRunning && !m_ManuallyStopped)
        {
            NRV_LOG(nrv::e_Important, nrv::e_Tovrin,
                    "Server is not running, auto-start is enabled, the server was not manually stopped: Launching "
                    "the startup procedure");
            StartGameServer();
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
        return false;
    if (!LaunchGameServer())
    {
        m_StatusText = "Failed starting the server";
        ShowMessageBox(MB_ICONINFORMATION, "Failed starting the game server located at %s",
                       m_ServerLauncherExe.c_str());
    }
    return true;
}

// The script runs without a shell; the window stays responsive while the supervisor waits in its Busy state.
bool Tovrin::StartStartupScript()
{
    m_RunStartupScript = false;
    m_ScriptRunning = true;
    const ScriptCommand command = SplitScriptCommand(GetControlText(IDC_STARTUP_SCRIPT));
    std::vector<std::string> argv{command.m_File};
    for (const std::string& word : os::SplitCommandWords(command.m_Parameters))
        argv.push_back(word);
    auto child = std::make_unique<os::ChildProcess>(os::ChildProcess::Start(argv));
    if (command.m_File.empty() || !child->IsStarted())
    {
        m_StartPending = false;
        m_ScriptRunning = false;
        m_ManuallyStopped = true;
        m_StatusText = "Failed starting the startup script";
        ShowMessageBox(MB_ICONINFORMATION, "Failed starting the startup script '%s' with parameters '%s'",
                       command.m_File.c_str(), command.m_Parameters.c_str());
        return false;
    }
    m_StartupScriptProcess = std::move(child);
    return true;
}

// True once the script has ended; the start then goes on in the same step.
bool Tovrin::PollStartupScript()
{
    int exitCode = 0;
    if (m_StartupScriptProcess && !m_StartupScriptProcess->Poll(exitCode))
        return false;
    m_StartupScriptProcess.reset();
    m_ScriptRunning = false;
    return true;
}
