#include "Tovrin.h"

#include "nrv/Log.h"
#include "os/CommandWords.h"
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

// The script runs without a shell; the window stays responsive while the supervisor waits in its Busy state.
bool Tovrin::StartStartupScript()
{
    m_RunStartupScript = false;
    m_ScriptRunning = true;
    m_ScriptCommand = SplitScriptCommand(GetControlText(IDC_STARTUP_SCRIPT));
    std::vector<std::string> argv{m_ScriptCommand.m_File};
    for (const std::string& word : os::SplitCommandWords(m_ScriptCommand.m_Parameters))
        argv.push_back(word);
    auto child = std::make_unique<os::ChildProcess>(os::ChildProcess::Start(argv));
    if (m_ScriptCommand.m_File.empty() || !child->IsStarted())
    {
        FailStartupScript(m_ScriptCommand.m_File, m_ScriptCommand.m_Parameters);
        return false;
    }
    m_StartupScriptProcess = std::move(child);
    m_ScriptStarted = Now();
    m_StatusText = "Running the startup script …";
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

// A script that does not end in time is ended, and the start fails as if it could not have started.
void Tovrin::SuperviseRunningScript()
{
    if (Now() >= m_ScriptStarted + m_ScriptTimeLimit)
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "The startup script did not end within %s; it is ended",
                nrv::FormatDuration(m_ScriptTimeLimit, nrv::e_DurationSecond).c_str());
        m_ClosingProcesses.Close(std::move(m_StartupScriptProcess), "the startup script",
                                 Now() + m_CloseGrace);
        FailStartupScript(m_ScriptCommand.m_File, m_ScriptCommand.m_Parameters);
        EnableControl(IDC_START_STOP, true);
        return;
    }
    m_StatusText = "Running the startup script …";
    // The button cancels the start that waits for the script.
    EnableControl(IDC_START_STOP, true);
}

void Tovrin::FailStartupScript(const std::string& file, const std::string& parameters)
{
    m_StartPending = false;
    m_ScriptRunning = false;
    m_ManuallyStopped = true;
    m_StatusText = "Failed starting the startup script";
    ShowMessageBox(MB_ICONINFORMATION, "Failed starting the startup script '%s' with parameters '%s'",
                   file.c_str(), parameters.c_str());
}
