#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "nrv/Application.h"
#include "nrv/String.h"
#include "nrv/Time.h"
#include "toolbox/FriendlyDialog.h"

#include "FormRules.h"
#include "GameLogView.h"
#include "IniDocument.h"
#include "LauncherEvents.h"
#include "LauncherIni.h"
#include "StartGuards.h"
#include "NetworkAdapter.h"
#include "ServiceNotifier.h"
#include "SteamCmd.h"

namespace os
{
class InstanceLock;
class ChildProcess;
struct ProcessTimes;
} // namespace os
class WineRunner;
class AgonesReporter;
class UpdateChecker;
struct UpdateCheckTarget;
class ControlChannel;
class Notifier;
class Metrics;
class ServerHealth;
struct RestartHold;
struct ControlRequest;
struct ControlAnswer;
struct ControlStatus;

using nrv::String;
using nrv::TimeSpan;
using nrv::Timestamp;

// Memory counters of the server process, the fields the status panel shows.
struct ServerMemoryCounters
{
    uint64_t m_WorkingSetSize = 0;     // current resident set
    uint64_t m_PeakWorkingSetSize = 0; // peak resident set
    uint64_t m_PagefileUsage = 0;      // private memory committed
    uint64_t m_PeakPagefileUsage = 0;
};

// A startup script's command line split into the program and its parameters.
struct ScriptCommand
{
    std::string m_File;
    std::string m_Parameters;
};
ScriptCommand SplitScriptCommand(const std::string& text);

// Whether a process's image path names the wanted executable: it ends with it, letter case counting.
bool ImagePathMatches(const std::string& imagePath, const std::string& wantedPath);

// One search of the process list: the first process whose image path matches, 0 when none.
struct ProcessSearch
{
    std::string m_WantedPath;
    uint32_t m_Pid = 0;
    std::string m_FoundPath;
};
void FindProcessesByPath(std::span<ProcessSearch> searches);

// The entries of the startup script chooser: all files, shell scripts, executable programs, Python scripts.
std::vector<nrv::FileFilter> GetStartupScriptFilters();

// The launcher: the process's one application object and the owner of the main window. All program state
// lives here; each concern's logic is in its own source file.
class Tovrin : public nrv::Application, public FriendlyDialog
{
public:
    Tovrin();
    ~Tovrin() override;

    // nrv::Application
    int Run(int argc, char** argv, char** envp = nullptr) override;
    void RequestShutdown() override;
    int GetApplicationType() const override { return 2; }
    const char* GetProjectName() const override { return "Vorlund"; }
    const char* GetApplicationName() const override { return "Tovrin"; }
    const char* GetVersion() const override { return "1.0.17"; }
    uint32_t GetLogTargets() const override { return 2; }
    String GetLogFolder() const override { return m_BaseFolder + "Logs/"; }
    bool StartServer() override;

    // Window
    void SetWindowBackend(nrv::DialogBackend* backend);
    String GetMessageBoxCaption() const override { return GetTitle(); }
    void OnCreate() override;
    void OnTimer(int32_t timerId) override;
    int32_t OnCommand(int32_t id, int32_t code) override;
    void OnPickerChanged(int32_t id) override;
    bool OnCloseRequest() override;
    void OnStartStopClicked();
    void EndProcess();
    void ChooseBackupFolder();
    void ChooseStartupScript();
    // The text the copy button 1045 puts on the clipboard.
    String GetServerInformation() const;

    // Start-up and layout
    bool StartUp();
    void CreateMainWindow();
    void RunMessageLoop();
    void DestroyMainWindow();
    void ApplyLauncherOptions(int argc, char** argv);
    void FixInstallationLayout();
    bool AcquireInstanceLock(const String& givenFolder);
    bool CheckForeignServer();
    bool ReadServerVersion();
    void UpdateVersionLabel();

    // Process control
    bool RefreshProcessState();
    // Whether the server of the last walk still runs, when nothing else could have changed for the launcher;
    // fills the search and the server's times.
    bool RecheckKnownServer(ProcessSearch& server, os::ProcessTimes& times);
    // Looks for a SteamCMD among the processes made since the last look.
    void SearchNewProcesses(ProcessSearch& steamCmd);
    uint32_t FindProcessByPath(const String& wantedPath, String* foundPath);
    void StartGameServer(bool automatic = false);
    void StopGameServer();
    void RestartGameServer();
    bool LaunchGameServer();

    // Supervisor
    void Supervise();
    bool SuperviseStoppedServer(bool& enable);
    bool FinishStart();
    bool StartStartupScript();
    bool PollStartupScript();
    void SuperviseRunningScript();
    void FailStartupScript(const std::string& file, const std::string& parameters);
    bool IsStartPending() const { return m_UpdatePending || m_StartPending || m_ScriptRunning; }
    void DropPendingStart();
    void CancelPendingStart();
    bool CheckUpdateOutcome();
    void NoteServerRunning();
    void NoteServerEnded();
    void NoteLaunchFailed();
    void RecordQuickExit(const char* what);
    bool MayAutoStart();
    void RefreshSteamCmdRun();
    void RefreshServerVersion();
    void OnSupervisorTick();

    // Form check and window refresh (window/FormCheck.cpp, window/WindowRefresh.cpp)
    bool CheckForm();
    void UpdateSaveButton();
    void RefreshWindow();
    SupervisorFacts GetSupervisorFacts() const;
    void UpdateControlStates();
    void UpdateStartStopToolTip();
    void UpdateGameLogView();

    // Network diagnostics: the window's call points (network/). RefreshNetworkInformation reads the adapters
    // and the external address; ShowNetworkInformation fills the labels 1009 and 1011; ShowPortIndicators
    // shows the four port test results; OnNetworkCommand handles Select 1015, Test Port Accessibility 1027,
    // the adapter combo 1028 and Refresh Information 1033.
    void RefreshNetworkInformation();
    void ShowNetworkInformation();
    void ShowPortIndicators();
    void SelectAdapterByAddress(const String& address);
    int32_t OnNetworkCommand(int32_t id, int32_t code);

    // Restart schedule
    void ScheduleRestart();
    void CheckRestartSchedule(Timestamp now);
    // A due restart (daily or any other planned one) that waits for the players to leave: true while it
    // waits.
    bool HoldDueRestart(Timestamp now);
    RestartHold GetRestartHold(Timestamp now) const;
    void BroadcastLastWarning();

    // Settings
    void InitializeSettingsControls();
    bool LoadSettings();
    bool LoadSettingsFiles(bool keepOwnWrites);
    bool SaveSettings();

    // Updates and mods
    bool RunSteamCmd();
    // False, with a box that says why, when someone but us (or root) could change the program or a folder on
    // its way from the base folder.
    bool MayRunProgram(const String& program);
    bool GenerateModListFile();

    // Remote console
    bool Broadcast(const String& message);

    // Backup: after a shutdown with the window's boxes as they stand; from `tovrin ctl` with the saved
    // settings.
    bool RunBackup();
    bool RunBackup(const String& root, bool limitDays, int32_t days);

    // Status panel (StatusPanel.cpp)
    void UpdateStatusPanel();
    void ObserveState();

    // Menu and start at login (Menu.cpp, RunAtLogin.cpp)
    void OnMenuCommand(int32_t id);
    String GetDocumentationUrl() const;
    void OpenSupportForum();
    String GetRunAtLoginName() const;
    bool IsRunAtLoginSet() const;
    bool SetRunAtLogin(bool enable);
    void ToggleRunAtLogin();

    // Network diagnostics (network/)
    int32_t FindAddressIndex(const String& address) const;
    void OnAdapterSelected();
    void OnSelectAdapterClicked();
    void TestPortAccessibility();

    // Set by SIGTERM in the headless program: the event loop ends as the window's close does.
    static std::atomic<bool> s_StopRequested;
    // Ends the process after the window's close; tests replace it.
    std::function<void(int)> m_ExitProcess = [](int code) { ExitAfterClose(code); };
    static void ExitAfterClose(int code);
    // Told the status bar's state text when the status changes or the restart moves to another instant
    // (the headless program prints it).
    std::function<void(const String&)> m_StatusObserver;
    String m_LastObservedStatus;
    // Sources of the status bar's machine figures and of the start-at-login command; empty means the
    // machine's own. Tests hand in fixtures.
    std::function<float()> m_CpuLoad;
    std::function<TimeSpan()> m_SystemUptime;
    std::function<String()> m_OsVersionText;
    std::function<std::vector<std::string>()> m_OwnCommandLine;
    nrv::DialogBackend* m_WindowBackend = nullptr;
    bool m_StartOnLaunch = false;

    // The clock every schedule decision reads; tests replace it to run a day in milliseconds.
    std::function<Timestamp()> m_Clock = [] { return Timestamp::Now(); };
    Timestamp Now() const { return m_Clock(); }
    // The clock of the slow walk over the processes; tests move it on.
    std::function<std::chrono::steady_clock::time_point()> m_WalkClock = []
    { return std::chrono::steady_clock::now(); };

    // Installation and identity
    String m_BaseFolder;
    uint32_t m_SteamAppId = 518262;
    uint32_t m_SteamClientAppId = 517930;
    String m_GameFolderName;
    String m_Branch;
    bool m_ValidateOnce = false;
    String m_ServerRoot;
    String m_ServerLauncherExe;
    String m_ServerBinaryExe;
    String m_SavedFolder;
    String m_SteamCmdExe;
    String m_EngineDll;
    String m_GameLogFile;
    GameLogState m_GameLog; // its m_Size is the file size seen last
    String m_GameLogText;   // the newest text of the log, bounded as the view is
    IniDocument m_EngineIni;
    IniDocument m_ServerSettingsIni;
    IniDocument m_GameIni;
    String m_ModsFolder;
    String m_ModListFile;
    String m_WorkshopFolder;

    // Network
    String m_ExternalIp;
    String m_LocalIp;
    String m_MacAddress;
    std::vector<NetworkAdapter> m_Adapters;
    // Where the adapters come from; tests hand in a fixed list.
    std::function<std::vector<NetworkAdapter>()> m_ListAdapters = [] { return GetNetworkAdapters(); };
    int32_t m_SelectedAdapter = 0;

    // Process state
    bool m_ServerExeFound = false;
    bool m_ServerRunningLogged = false;
    uint32_t m_ServerPid = 0;
    String m_RunningServerPath;
    String m_ServerRevision;
    String m_ServerSnapshot;
    uint32_t m_SteamCmdPid = 0;
    String m_RunningSteamCmdPath;
    // The last walk over all processes, which a tick repeats only when it could find something new.
    struct ProcessWalk
    {
        std::chrono::steady_clock::time_point m_Time{};    // the last walk over all processes
        std::chrono::steady_clock::time_point m_NewTime{}; // the last look at the processes made since a walk
        uint32_t m_LastPid = 0; // the kernel's newest process id before that look; 0 when unknown
        bool m_SteamCmdFound = false;
        uint64_t m_ServerStartTicks = 0; // the found server's start: with its id, it names one process
        uint64_t m_Count = 0;            // walks over all processes so far
    } m_ProcessWalk;

    // Supervisor state
    bool m_NoAutoUpdate = false;
    bool m_ShuttingDown = false;
    bool m_UpdatePending = false;
    bool m_SteamCmdSeen = false;
    bool m_StartPending = false;
    bool m_RunStartupScript = false;
    bool m_ScriptRunning = false;
    uint32_t m_SpinnerFrame = 0;
    String m_ServerArguments;
    bool m_MemoryInfoValid = false;
    ServerMemoryCounters m_ServerMemory;
    String m_StatusText;
    String m_RestartText;
    TimeSpan m_ServerUptime;
    TimeSpan m_ServerCpuTime;

    // Settings
    String m_ServerName;
    String m_ServerPassword;
    String m_AdminPassword;
    String m_ModList;
    int32_t m_ServerRegion = 0;
    int32_t m_MaxTickRate = 30;
    int32_t m_MaxPlayers = 30;
    uint32_t m_GamePort = 7777;
    int32_t m_GamePortTest = 0;
    uint32_t m_RawUdpPort = 7778;
    int32_t m_RawUdpPortTest = 0;
    uint32_t m_QueryPort = 27015;
    int32_t m_QueryPortTest = 0;
    bool m_RconEnabled = false;
    uint32_t m_RconPort = 25575;
    int32_t m_RconPortTest = 0;
    String m_RconPassword;
    int32_t m_RconMaxKarma = 60;
    bool m_MultihomeEnabled = false;
    String m_MultihomeIp;
    bool m_RestartDaily = false;
    Timestamp m_RestartTime;
    Timestamp m_MinimumUptime;
    Timestamp m_NextRestart;
    bool m_StartIfNotRunning = false;
    bool m_ManuallyStopped = false;
    std::array<String, 3> m_WarningMessages;
    std::array<Timestamp, 3> m_WarningDelays;
    std::array<Timestamp, 3> m_WarningTimes;
    Timestamp m_LastSupervisorCheck;
    bool m_BackupOnShutdown = false;
    String m_BackupFolder;
    bool m_LimitBackups = false;
    int32_t m_BackupDays = 10;
    bool m_StartupScriptEnabled = false;
    String m_StartupScript;
    bool m_BattlEye = false;
    bool m_Vac = false;
    uint32_t m_StatusUpdateCount = 0;

    // Handles
    int m_RefreshTimer = 0;
    int m_SupervisorTimer = 0;
    std::unique_ptr<os::InstanceLock> m_InstanceMutex;
    std::unique_ptr<os::ChildProcess> m_StartupScriptProcess;

    // --- Start guards (supervision/): no start retried every second, no wait without end
    // ---------------------
    bool m_AutoStarting = false; // the start under way came from auto-start
    // Why the start under way was made (a c_StartBy… name); null: the operator or auto-start, as m_AutoStarting says.
    const char* m_StartReason = nullptr;
    Timestamp m_LastLaunch;      // when the server was last launched, until it ran long enough or ended
    Timestamp m_ServerSeenSince; // when the walk first saw the last launched server running
    StartBackoff m_QuickExitBackoff{QuickExitPolicy()};
    StartBackoff m_UpdateBackoff{UpdateFailurePolicy()};
    SteamCmdRun m_SteamCmdRun;
    ClosingProcesses m_ClosingProcesses;
    Timestamp m_ScriptStarted;
    ScriptCommand m_ScriptCommand;
    TimeSpan m_ScriptTimeLimit = TimeSpan::FromSeconds(30 * 60); // tests shorten the bounds
    TimeSpan m_CloseGrace = TimeSpan::FromSeconds(10);
    std::optional<FileStamp> m_VersionLibraryStamp; // the library as it was at the last read
    bool m_VersionReadPending = false; // a read through Wine is under way or waits for its next try

    // --- Updates and mods (SteamCmd.cpp, ModList.cpp) ---------------------------------------------------------
    // The program written as steamcmd.exe when the base folder has none; tests hand in the stand-in SteamCMD.
    std::span<const unsigned char> m_SteamCmdProgram = EmbeddedSteamCmd();
    // The mod list box takes only pasted text that normalises; other boxes paste as usual.
    std::optional<String> OnPaste(int32_t id, const String& text, size_t selStart, size_t selEnd) override;

    // --- A Windows server run through Wine (launcher/src/wine) -----------------------------------------------
    // Where the helper programs built for Windows are; empty: beside the launcher's executable or in the
    // package's library folder.
    String m_WineHelperFolder;
    std::unique_ptr<WineRunner> m_Wine;
    WineRunner& Wine();
    bool IsWindowsServer() const;
    bool PrepareWineForLaunch();
    bool WaitForWineStart();
    bool LaunchThroughWine(const std::vector<std::string>& argv);
    bool RequestServerClose(uint32_t pid);
    bool ReadWindowsServerVersion(std::map<std::string, std::string>& pairs);

    // --- Control from outside the window (launcher/src/control) --------------------------------------------
    // `tovrin ctl` reaches the launcher through a socket in the base folder; requests are served from the
    // supervisor tick.
    void OpenControlChannel();
    void CloseControlChannel();
    void ServeControlRequests();
    ControlAnswer RunControlRequest(const ControlRequest& request);
    ControlStatus GetControlStatus() const;
    ControlAnswer ControlStart();
    ControlAnswer ControlStop();
    ControlAnswer ControlBackup();
    ControlAnswer ControlReload();
    std::unique_ptr<ControlChannel> m_ControlChannel;
    // systemd's notify protocol: ready, status line, watchdog pings.
    ServiceNotifier m_ServiceNotifier;

    // --- The launcher's own settings and its events (launcher/src/preferences, launcher/src/events) ----------
    // Reads Tovrin.ini again and hands each capability its section; false, with the reason in the answer's
    // words, when the file is refused (the settings read before stay in force).
    bool LoadLauncherSettings(std::string* why = nullptr);
    // The Preferences dialog for Tovrin.ini, built from the one table of its keys; saves what the operator
    // took and applies it.
    nrv::FormDialogSpec BuildLauncherSettingsForm() const;
    bool ShowLauncherSettings();
    // Tovrin.ini as read last; the Preferences dialog edits it.
    LauncherIni m_LauncherIni;
    // The one list of launcher events: the supervisor emits, the capabilities below listen.
    LauncherEvents m_Events;

    // --- Telling the operator: events to hooks, and metrics (launcher/src/notify, launcher/src/metrics) ------
    void EmitServerStarted();
    // The server ended without being asked to; quickExits counts this one when it was a quick exit.
    void EmitServerCrashed(TimeSpan uptime, uint32_t quickExits);
    void EmitServerStopped();
    // Once per step of a back-off, and when it gives up.
    void EmitBackoff(const StartBackoff& backoff, const char* what);
    void EmitSteamCmdFailed(const String& reason, const String& outputFile);
    void ReportBackup(bool done, const String& folder, const String& failure, double seconds);
    // At the start: the previous run's end, when it was not an orderly one.
    void EmitPreviousRunEnd();
    // Each supervisor step: the disks' free space, the metrics.
    void StepOperatorReports();
    // The orderly end: launcher_stopped, the queued messages (bounded), the last metrics.
    void FinishRun();
    ControlAnswer ControlNotifyTest();
    std::unique_ptr<Notifier> m_Notifier;
    std::unique_ptr<Metrics> m_Metrics;

    // --- Agones (launcher/src/agones): only in a game server pod, where AGONES_SDK_HTTP_PORT is set ----------
    std::unique_ptr<AgonesReporter> m_Agones;
    void ReportToAgones();
    // --- Update checks (launcher/src/updates) --------------------------------------------------------------
    void TickUpdates();
    std::optional<UpdateCheckTarget> MakeUpdateCheckTarget();
    ControlAnswer ControlCheckUpdates();
    std::unique_ptr<UpdateChecker> m_Updates;
    // --- Whether the server answers its query port, and who is on it (launcher/src/health) -----------------
    std::unique_ptr<ServerHealth> m_Health;
    void SuperviseHealth();
    void RestartUnresponsiveServer();
    // The Multihome address when one is set, else loopback.
    String GetQueryAddress() const;
};

// The base folder as the launcher and `tovrin ctl` resolve it: absolute, links resolved, one trailing '/'.
String CanonicalFolder(const String& folder);
// "Tovrin/" beside the program (in the home folder for the installed package): the base folder when none is
// named.
String GetDefaultBaseFolder();

// Set by the process entry for the SIGINT handler.
extern Tovrin* g_Launcher;
