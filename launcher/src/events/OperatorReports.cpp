// Where the launcher's events come from and where they go: the hooks and the metrics listen to m_Events; the
// supervisor's steps call the emitters below at the moments the log already names.
#include "Tovrin.h"

#include <chrono>
#include <filesystem>

#include "ControlChannel.h"
#include "ControlProtocol.h"
#include "LauncherKeys.h"
#include "Metrics.h"
#include "Notifier.h"
#include "PreviousRun.h"
#include "nrv/Log.h"
#include "nrv/Paths.h"

namespace
{
// Whole seconds of the span, cut toward zero, as decimal text for event details.
std::string Seconds(TimeSpan span)
{
    return std::to_string(static_cast<int64_t>(span.ToSeconds()));
}
} // namespace

// A start reason set beforehand wins for this one start and is cleared here. A later start without
// a reason falls back to auto_start while auto-starting, otherwise operator.
void Tovrin::EmitServerStarted()
{
    const char* reason = m_StartReason    ? m_StartReason
                         : m_AutoStarting ? c_StartByAutoStart
                                          : c_StartByOperator;
    m_StartReason = nullptr;
    std::vector<std::pair<std::string, std::string>> details = {{"reason", reason}};
    // A retry of auto-start after quick exits belongs to a crash loop, which the back-off reports.
    if (m_AutoStarting && m_QuickExitBackoff.GetFailures() > 0)
        details.emplace_back(c_QuickExitsDetail, std::to_string(m_QuickExitBackoff.GetFailures()));
    // The reason also appears in the text, e.g. "The game server was started (auto_start)".
    m_Events.Emit(LauncherEventType::e_ServerStarted, EventLevel::e_Info,
                  std::string("The game server was started (") + reason + ")", std::move(details));
}

// A zero uptime leaves the duration out of the text, but uptime_seconds is still "0". The
// quick-exit count is added only when it is positive.
void Tovrin::EmitServerCrashed(TimeSpan uptime, uint32_t quickExits)
{
    // The server is the start program's child, not ours: its exit status is not ours to read.
    std::string text = "The game server ended unexpectedly";
    if (uptime.m_Ticks != 0)
        text += " after " + std::string(nrv::FormatDuration(uptime, nrv::e_DurationSecond).c_str());
    std::vector<std::pair<std::string, std::string>> details = {{"uptime_seconds", Seconds(uptime)}};
    if (quickExits > 0)
        details.emplace_back(c_QuickExitsDetail, std::to_string(quickExits));
    m_Events.Emit(LauncherEventType::e_ServerCrashed, EventLevel::e_Warning, text, std::move(details));
}

// The reason detail is fixed to operator.
void Tovrin::EmitServerStopped()
{
    m_Events.Emit(LauncherEventType::e_ServerStopped, EventLevel::e_Info,
                  "The game server was stopped by the operator", {{"reason", "operator"}});
}

// Giving up is reported as an error and returns at once. Otherwise an event goes out only when
// IsNewStep is true, so calls made while the same step waits stay quiet.
void Tovrin::EmitBackoff(const StartBackoff& backoff, const char* what)
{
    const std::string failures = std::to_string(backoff.GetFailures());
    if (backoff.HasGivenUp())
    {
        m_Events.Emit(LauncherEventType::e_Backoff, EventLevel::e_Error,
                      std::string(what) + " " + failures +
                          " times in a row: no automatic start until the next Start",
                      {{"failures", failures}, {"gave_up", "true"}});
        return;
    }
    if (!backoff.IsNewStep())
        return;
    const Timestamp next = backoff.GetNextTry();
    const Timestamp now = Now();
    // A try already due gives a pause of "0", never a negative one; a try 90.7 s ahead gives "90".
    const std::string pause = next > now ? Seconds(next - now) : std::string("0");
    char at[32] = {};
    // The next-try time is written in UTC, as the text says.
    Timestamp::Format(next, at, sizeof(at), "%H:%M:%S UTC", false);
    m_Events.Emit(
        LauncherEventType::e_Backoff, EventLevel::e_Warning,
        std::string(what) + " " + failures + " times in a row: auto-start waits " + pause +
            " s, next try at " + at,
        {{"failures", failures}, {"pause_seconds", pause}, {"step", std::to_string(backoff.GetStep())}});
}

// Only the file name of the SteamCMD output goes into the detail and the text, not its folder. An
// empty path leaves both out.
void Tovrin::EmitSteamCmdFailed(const String& reason, const String& outputFile)
{
    std::vector<std::pair<std::string, std::string>> details = {{"reason", reason}};
    std::string text = "SteamCMD failed: " + reason;
    if (!outputFile.empty())
    {
        details.emplace_back("log_file", nrv::ExtractFileName(outputFile).c_str());
        text += " (its output: " + std::string(nrv::ExtractFileName(outputFile).c_str()) + ")";
    }
    m_Events.Emit(LauncherEventType::e_SteamCmdFailed, EventLevel::e_Warning, text, std::move(details));
}

void Tovrin::EmitPreviousRunEnd()
{
    // CheckPreviousRun reads the marker's write time, so it must run before MarkRunStarted
    // recreates the marker.
    const std::optional<PreviousRunEnd> end =
        CheckPreviousRun(m_BaseFolder, GetLogFolder(), nrv::GetCurrentLogFile().c_str());
    MarkRunStarted(m_BaseFolder);
    // No result means there was no marker, because the previous run removed it in FinishRun or
    // none existed, so nothing is reported.
    if (!end)
        return;
    std::string text;
    std::vector<std::pair<std::string, std::string>> details;
    // A crash found in the log adds the report id and file when the log names them. Otherwise the
    // marker outlived a run that left no crash line.
    if (end->m_Crashed)
    {
        text = "The previous run of Tovrin crashed";
        if (!end->m_ReportId.empty())
        {
            text += " (crash report " + end->m_ReportId + ")";
            details.emplace_back("report_id", end->m_ReportId);
        }
        if (!end->m_ReportFile.empty())
            details.emplace_back("report_file", end->m_ReportFile);
    }
    else
        text = "The previous run of Tovrin ended without stopping (killed, or the machine went down)";
    // Logged here as well, since Emit does not log.
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "%s", text.c_str());
    m_Events.Emit(LauncherEventType::e_LauncherCrashed, EventLevel::e_Error, text, std::move(details));
}

// Disk checks run on every step, and each warning they return is logged and emitted. Everything
// after that is skipped while metrics are off.
void Tovrin::StepOperatorReports()
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<DiskWatch::Folder> folders = {{"base folder", m_BaseFolder}};
    // The backup folder is watched only when one is set.
    if (!m_BackupFolder.empty())
        folders.push_back({"backup folder", m_BackupFolder});
    for (LauncherEvent& event : m_Notifier->CheckDisks(now, folders))
    {
        NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "%s", event.m_Text.c_str());
        m_Events.Emit(std::move(event));
    }
    if (!m_Metrics->IsEnabled())
        return;
    const ControlStatus status = GetControlStatus();
    MetricsFacts facts;
    facts.m_ServerUp = status.m_Running;
    // An unknown uptime is handed to the metrics as 0.
    facts.m_UptimeSeconds = status.m_UptimeSeconds.value_or(0);
    facts.m_ResidentBytes = status.m_MemoryBytes;
    facts.m_PeakResidentBytes = status.m_PeakMemoryBytes;
    const Timestamp clock = Now();
    // Back-off counts as active while either back-off is waiting at this moment.
    facts.m_BackoffActive = m_QuickExitBackoff.IsWaiting(clock) || m_UpdateBackoff.IsWaiting(clock);
    facts.m_Players = status.m_Players;
    facts.m_MaxPlayers = status.m_MaxPlayers;
    facts.m_Answering = status.m_Answering;
    facts.m_UpdateAvailable = status.m_UpdateDue;
    facts.m_ServerVersion = status.m_Version;
    // A running SteamCMD makes the launcher active even when the server is down.
    facts.m_Active = status.m_Running || m_SteamCmdPid != 0;
    m_Metrics->Step(now, facts);
}

// The stop event is emitted before the notifier and metrics stop, so their listeners still receive
// it. Removing the marker last is what the next CheckPreviousRun takes as a clean end.
void Tovrin::FinishRun()
{
    m_Events.Emit(LauncherEventType::e_LauncherStopped, EventLevel::e_Info, "Tovrin stopped");
    m_Notifier->Stop();
    m_Metrics->Stop();
    MarkRunEnded(m_BaseFolder);
}

// When no hook is configured, this answers a failure at once, naming the ini file to edit.
ControlAnswer Tovrin::ControlNotifyTest()
{
    if (m_Notifier->GetHooks().empty())
        return {false, "No hook is set: add a [Hook NAME] section with a Url to " +
                           LauncherIni::PathIn(m_BaseFolder) + "\n"};
    // The busy scope lasts until the answer is returned, naming what the channel is busy with.
    ControlChannel::BusyScope busy(m_ControlChannel.get(), "sending test messages to the hooks");
    bool allSent = true;
    std::string text;
    for (const Notifier::TestResult& result : m_Notifier->SendTest(m_ServerName, Now()))
    {
        // The answer succeeds only if every hook's result did; each result adds one line of text.
        allSent = allSent && result.m_Ok;
        text += result.m_Text + "\n";
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Test message to hook %s", result.m_Text.c_str());
    }
    return {allSent, text};
}

// The failure text decides the level: only the exact text "some files could not be copied" is a
// warning, and any other failure is an error.
void Tovrin::ReportBackup(bool done, const String& folder, const String& failure, double seconds)
{
    if (!done)
    {
        // Nothing kept at all is an error; a backup that lacks a file is a warning.
        const bool nothing = failure != "some files could not be copied";
        m_Events.Emit(LauncherEventType::e_BackupFailed,
                      nothing ? EventLevel::e_Error : EventLevel::e_Warning, "The backup failed: " + failure,
                      {{"reason", failure}, {"folder", folder}});
        return;
    }
    uint64_t size = 0;
    std::error_code error;
    // Sums the sizes of regular files under the folder. A file whose size cannot be read adds 0,
    // and a folder that cannot be opened gives a size of 0.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.c_str(), error))
        if (std::error_code ignored; entry.is_regular_file(ignored))
        {
            const uintmax_t bytes = entry.file_size(ignored);
            size += ignored ? 0 : bytes;
        }
    char duration[32];
    // Three decimals, e.g. 12.3456 s becomes "12.346".
    std::snprintf(duration, sizeof(duration), "%.3f", seconds);
    m_Events.Emit(LauncherEventType::e_BackupDone, EventLevel::e_Info,
                  "Backup done in " + std::string(folder.c_str()) + " (" +
                      std::string(nrv::FormatByteSize(size).c_str()) + " in " + duration + " s)",
                  {{"folder", folder}, {"size_bytes", std::to_string(size)}, {"duration_seconds", duration}});
}
