#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nrv/Time.h"

#include "UpdateCheck.h"
#include "UpdatePolicy.h"

class LauncherEvents;
class LauncherIni;
struct ControlStatus;

// Tovrin.ini [Updates].
struct UpdateSettings
{
    uint32_t m_CheckMinutes = 30;
    bool m_Apply = false;
};

// What the launcher tells the checker on each supervisor step.
struct UpdateTick
{
    nrv::Timestamp m_Now;
    bool m_ServerRunning = false; // running and not shutting down
    bool m_SteamCmdBusy = false;  // the launcher's own SteamCMD runs, or a start is under way
    bool m_NoAutoUpdate = false;  // "Don't auto-update Server and Mods" is ticked
    std::array<uint32_t, 3> m_WarningLeadSeconds{};
};

// Knows when the server or a mod is out of date: checks while the server runs (on a thread of its own, so
// the supervisor's step never waits for SteamCMD or the Web API), reports each finding once, and with Apply
// set plans the restart that installs it and looks afterwards whether it did.
class UpdateChecker
{
public:
    explicit UpdateChecker(LauncherEvents& events);
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    void Configure(const LauncherIni& ini);
    void Configure(const UpdateSettings& settings) { m_Settings = settings; }
    const UpdateSettings& GetSettings() const { return m_Settings; }

    // One supervisor step: takes a finished check, starts the next one when it is due. target is asked only
    // then; it answers nothing when SteamCMD cannot be run.
    void Step(const UpdateTick& tick, const std::function<std::optional<UpdateCheckTarget>()>& target);

    // A check now, whatever the schedule (`tovrin ctl check-updates`); false with why when none can start.
    // A check already under way counts as started.
    bool CheckNow(const UpdateCheckTarget& target, std::string& why);
    bool IsChecking() const { return m_Checking; }
    // Checks finished so far, so a caller can wait for the next one.
    uint64_t GetFinishedChecks() const { return m_FinishedChecks; }
    bool LastCheckAnswered() const { return m_LastAnswered; }
    // What the last check found, for `tovrin ctl check-updates`.
    std::string DescribeLastCheck() const;

    // The check's SteamCMD: while it runs no update may start, and the process watch must not take it for
    // an update.
    bool IsSteamCmdRunning() const { return m_Control.m_Busy; }
    bool IsOwnSteamCmd(uint32_t pid) const;

    // The restart planned to apply an update, while the server runs.
    const std::optional<PlannedUpdateRestart>& GetPlannedRestart() const { return m_Plan; }
    bool OwnsRestart(nrv::Timestamp at) const { return m_Plan && at.m_Value != 0 && m_Plan->m_At == at; }
    const std::string& GetWarningText(size_t index) const;
    // The planned restart has begun: after the start the installed build is read again.
    void RestartBegun();

    void FillStatus(ControlStatus& status) const;
    std::vector<std::string> GetStatusLines() const;

private:
    struct Applying
    {
        std::string m_Key;
        std::optional<uint64_t> m_FromBuild;
        std::optional<uint64_t> m_ToBuild; // set when the server's build was due
        std::vector<std::string> m_Mods;   // the mods that were outdated
        bool m_SawStop = false;
    };

    void StartCheck(const UpdateCheckTarget& target);
    void CollectFinished(nrv::Timestamp now);
    void Handle(const UpdateCheckOutcome& outcome, nrv::Timestamp now);
    void TakeInstalled(const InstalledState& installed);
    void ReportFindings(nrv::Timestamp now);
    void ReportUnknown(const UpdateCheckOutcome& outcome, nrv::Timestamp now);
    void PlanIfDue(nrv::Timestamp now);
    void Verify();
    bool IsBuildDue() const;
    std::string GetDueKey() const;

    LauncherEvents& m_Events;
    UpdateSettings m_Settings;

    // The check under way, on its own thread.
    std::thread m_Worker;
    std::mutex m_Mutex;
    std::optional<UpdateCheckOutcome> m_Finished; // guarded by m_Mutex
    AppInfoControl m_Control;
    bool m_Checking = false;
    UpdateCheckTarget m_Target; // of the last check started
    AppInfoRemedy m_FirstRemedy = AppInfoRemedy::e_Plain;

    // Schedule
    nrv::Timestamp m_NextCheck; // 0: none planned (the server is not running)
    bool m_ServerRunning = false;
    bool m_NoAutoUpdate = false;
    std::array<uint32_t, 3> m_Leads{};

    // What the last checks found
    uint64_t m_FinishedChecks = 0;
    bool m_LastAnswered = false;
    bool m_InstalledRead = false;
    std::optional<uint64_t> m_Installed;
    bool m_Interrupted = false;
    std::optional<uint64_t> m_Available;
    PublishedDetails m_Details;
    std::optional<std::vector<std::string>> m_ModsOutdated;
    std::optional<std::vector<std::string>> m_ModsUnknown;
    uint32_t m_UnknownInRow = 0;
    std::string m_UnknownWhy;

    // Each finding is told once
    std::string m_AnnouncedKey;
    std::set<std::string> m_LoggedUnknownMods;
    std::string m_NotApplied; // the last "did not apply" line

    // Applying
    std::optional<PlannedUpdateRestart> m_Plan;
    std::string m_PlanKey;
    std::optional<Applying> m_Applying;
    std::set<std::string> m_FailedKeys;
};
