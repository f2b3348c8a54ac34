// What keeps a start from running on for ever: dropping and cancelling it, the outcome of its SteamCMD run,
// and the pauses of auto-start after failures in a row.
#include "Tovrin.h"

#include <utility>

#include "nrv/Log.h"

#include "SteamCmd.h"

namespace
{
String TimeOfDay(Timestamp when)
{
    char text[16] = {};
    Timestamp::Format(when, text, sizeof(text), "%H:%M:%S UTC", false);
    return text;
}
} // namespace

// Nothing of a dropped start runs afterwards; its script and SteamCMD run are asked to close.
void Tovrin::DropPendingStart()
{
    const bool pending = IsStartPending();
    m_UpdatePending = false;
    m_StartPending = false;
    m_RunStartupScript = false;
    m_ScriptRunning = false;
    if (!pending)
        return;
    const Timestamp deadline = Now() + m_CloseGrace;
    m_ClosingProcesses.Close(std::move(m_StartupScriptProcess), "the startup script", deadline);
    if (m_SteamCmdRun.m_Process)
        m_ClosingProcesses.Close(std::move(m_SteamCmdRun.m_Process), "SteamCMD", deadline);
    else if (m_SteamCmdPid != 0)
        m_ClosingProcesses.Close(m_SteamCmdPid, "SteamCMD", deadline);
    m_SteamCmdPid = 0;
}

// The operator's Start/Stop while a start waits for SteamCMD, the script or the executable.
void Tovrin::CancelPendingStart()
{
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "The operator cancelled the start of the game server");
    DropPendingStart();
    m_ManuallyStopped = true;
    m_StatusText = "Start cancelled";
}

// Polls the SteamCMD process the launcher started; while it runs it counts as the running SteamCMD even when
// the search by path misses it.
void Tovrin::RefreshSteamCmdRun()
{
    if (!m_SteamCmdRun.m_Process)
        return;
    int exitCode = 0;
    const bool ended = m_SteamCmdRun.m_Process->Poll(exitCode);
    // Said once, as soon as it is seen: a flood that never ends is seen while SteamCMD still runs.
    if (!m_SteamCmdRun.m_OutputCutLogged && !m_SteamCmdRun.m_OutputFile.empty() &&
        IsSteamCmdOutputCut(m_SteamCmdRun.m_OutputFile))
    {
        m_SteamCmdRun.m_OutputCutLogged = true;
        NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin,
                "SteamCMD wrote more than %u MiB of output; only the first %u MiB are kept in %s",
                static_cast<unsigned>(e_SteamCmdOutputLimit >> 20),
                static_cast<unsigned>(e_SteamCmdOutputLimit >> 20), m_SteamCmdRun.m_OutputFile.c_str());
    }
    if (!ended)
    {
        if (m_SteamCmdPid == 0)
        {
            m_SteamCmdPid = m_SteamCmdRun.m_Process->GetPid();
            m_RunningSteamCmdPath = m_SteamCmdExe;
        }
        return;
    }
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "SteamCMD ended with exit code %d (output in %s)", exitCode,
            m_SteamCmdRun.m_OutputFile.c_str());
    m_SteamCmdRun.m_ExitCode = exitCode;
    m_SteamCmdRun.m_Process.reset();
}

// After the start's SteamCMD run has ended: false, with the start dropped and the operator told, when
// SteamCMD failed or left no server behind.
bool Tovrin::CheckUpdateOutcome()
{
    const std::optional<int> exitCode = std::exchange(m_SteamCmdRun.m_ExitCode, std::nullopt);
    String reason;
    // -1: the status was lost, so only what is on disk tells.
    if (exitCode && *exitCode > 0)
        reason.Format("SteamCMD ended with exit code %d", *exitCode);
    else if (!m_ServerExeFound)
        reason = "SteamCMD ended, but the game server is still missing";
    else
    {
        // Failures count only in a row.
        m_UpdateBackoff.Reset();
        return true;
    }

    const String output = m_SteamCmdRun.m_OutputFile.empty() ? GetLogFolder() : m_SteamCmdRun.m_OutputFile;
    NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "%s; the start is abandoned (SteamCMD's output: %s)",
            reason.c_str(), output.c_str());
    const bool automatic = m_AutoStarting;
    EmitSteamCmdFailed(reason, m_SteamCmdRun.m_OutputFile);
    DropPendingStart();
    m_StatusText = "SteamCMD failed, the game server was not started";
    if (automatic)
    {
        m_UpdateBackoff.RecordFailure(Now());
        EmitBackoff(m_UpdateBackoff, "SteamCMD failed");
        if (m_UpdateBackoff.HasGivenUp())
        {
            m_ManuallyStopped = true;
            NRV_LOG(nrv::e_Important, nrv::e_Tovrin,
                    "SteamCMD failed %u times in a row: no automatic start until the next Start",
                    m_UpdateBackoff.GetFailures());
        }
        else
            NRV_LOG(nrv::e_Important, nrv::e_Tovrin,
                    "SteamCMD failed %u times in a row: next automatic start at %s",
                    m_UpdateBackoff.GetFailures(), TimeOfDay(m_UpdateBackoff.GetNextTry()).c_str());
    }
    else
        m_ManuallyStopped = true;
    // One box per series of failures; the retries of auto-start show in the status line and the log.
    if (!automatic || m_UpdateBackoff.GetFailures() == 1)
        ShowMessageBox(MB_ICONERROR, "%s, so the game server was not started.\r\nSteamCMD's output is in %s",
                       reason.c_str(), output.c_str());
    return false;
}

// A server that has run long enough since it was first seen clears the count of quick exits. Under Wine the
// server shows up long after its launch, so the time counts from the first sight, not from the launch.
void Tovrin::NoteServerRunning()
{
    if (m_LastLaunch.m_Value == 0)
        return;
    const Timestamp now = Now();
    if (m_ServerSeenSince.m_Value == 0)
        m_ServerSeenSince = now;
    else if (now >= m_ServerSeenSince + c_QuickExitSpan)
    {
        m_QuickExitBackoff.Reset();
        m_LastLaunch = {};
        m_ServerSeenSince = {};
    }
}

// The launched server has gone by itself: a quick exit when it ran less than a minute, or was never seen.
void Tovrin::NoteServerEnded()
{
    if (m_LastLaunch.m_Value == 0)
        return;
    m_LastLaunch = {};
    const Timestamp seen = std::exchange(m_ServerSeenSince, Timestamp{});
    if (seen.m_Value != 0 && Now() >= seen + c_QuickExitSpan)
    {
        m_QuickExitBackoff.Reset();
        return;
    }
    RecordQuickExit("The game server stopped within a minute of its start");
    // One that was never seen running ended before the walk could tell.
    if (seen.m_Value == 0)
        EmitServerCrashed({}, m_QuickExitBackoff.GetFailures());
}

// A launch that failed (the start program cannot run, Wine is missing) counts as a quick exit, so auto-start
// backs off instead of trying again every other second.
void Tovrin::NoteLaunchFailed()
{
    m_LastLaunch = {};
    m_ServerSeenSince = {};
    RecordQuickExit("The game server could not be launched");
}

void Tovrin::RecordQuickExit(const char* what)
{
    const Timestamp now = Now();
    m_QuickExitBackoff.RecordFailure(now);
    if (m_QuickExitBackoff.GetNextTry().m_Value == 0)
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "%s (%u times in a row)", what,
                m_QuickExitBackoff.GetFailures());
    else
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "%s (%u times in a row): next automatic start at %s", what,
                m_QuickExitBackoff.GetFailures(), TimeOfDay(m_QuickExitBackoff.GetNextTry()).c_str());
    EmitBackoff(m_QuickExitBackoff, what);
}

// False while auto-start pauses after failures in a row; the status line then says until when.
bool Tovrin::MayAutoStart()
{
    const Timestamp now = Now();
    if (m_QuickExitBackoff.IsWaiting(now))
    {
        m_StatusText.Format("The game server keeps stopping right after its start; next try at %s",
                            TimeOfDay(m_QuickExitBackoff.GetNextTry()).c_str());
        return false;
    }
    if (m_UpdateBackoff.IsWaiting(now))
    {
        m_StatusText.Format("SteamCMD failed; next try at %s",
                            TimeOfDay(m_UpdateBackoff.GetNextTry()).c_str());
        return false;
    }
    return true;
}
