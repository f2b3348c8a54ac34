/*
 * Drives one server process through its life. The constructor claims the single s_Instance slot
 * and notes the start time. Run scans the command line and logs the environment, then reads the
 * configuration, initializes and starts the server, each step only when the one before succeeded.
 * Finalize runs whichever step failed, and Run answers 0 or 1. The remaining methods build text
 * from the virtual name and version getters: the console title, the bug server URL and
 * time-stamped file names.
 */
#include "nrv/Application.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "nrv/Assert.h"
#include "nrv/EngineSettings.h"
#include "nrv/Log.h"
#include "nrv/ProcessorThread.h"

namespace nrv
{

// The one live application. The constructor takes this slot even after its assertion fires, and
// the destructor clears it only while it still points at its own object.
Application* Application::s_Instance = nullptr;

namespace
{
const char* TextOrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

// The console title, where a terminal shows one.
void SetConsoleTitle(const String& title)
{
    const char* term = std::getenv("TERM");
    // Only a terminal shows the title: redirected output, an unset TERM or a "dumb" terminal would
    // get the escape bytes as text.
    if (isatty(STDOUT_FILENO) != 1 || term == nullptr || std::strcmp(term, "dumb") == 0)
        return;
    // The xterm OSC 0 sequence, ended by BEL, sets the window title.
    std::printf("\x1b]0;%s\x07", title.c_str());
    std::fflush(stdout);
}
} // namespace

Application::Application()
{
    if (s_Instance != nullptr)
        AssertFailedMessage("s_Instance == NULL", __FILE__, __LINE__,
                            "There can be only one Application instance at a time");
    s_Instance = this;
    // Whole wall-clock seconds, the base that GetUptime subtracts from.
    m_StartTime = static_cast<int64_t>(std::time(nullptr));
}

Application::~Application()
{
    // A second application replaced this one in s_Instance; leave that one in place.
    if (s_Instance == this)
        s_Instance = nullptr;
}

void Application::ScanCommandLine(int argc, char** argv)
{
    // Each argument is an option for the one after it, argument 0 included.
    int i = 1;
    // Pairs argv[i-1] with argv[i]. For {"srv", "-username", "ops"}, i = 1 sees "srv" and moves
    // on; i = 2 matches and jumps to 4, so the value is never read as an option. The match is
    // case-sensitive.
    while (i < argc)
    {
        const char* option = argv[i - 1];
        const char* value = argv[i];
        if (option != nullptr && value != nullptr && option[0] == '-' &&
            std::strcmp(option, "-username") == 0)
        {
            m_Configuration.SetUserName(value);
            NRV_LOG(e_Important, e_Server, "Using command line option: -userName %s", value);
            i += 2;
        }
        else
            i += 1;
    }
}

int Application::Run(int argc, char** argv, char** envp)
{
    ScanCommandLine(argc, argv);
    // envp may be null or empty; each entry goes to the log at e_Info2.
    for (char** entry = envp; entry != nullptr && *entry != nullptr; ++entry)
        NRV_LOG(e_Info2, e_Initialization, "%s", *entry);

    bool success = true;
    if (!ReadConfiguration())
    {
        std::fputs(
            "Error nrv::Application: Failed reading configuration.  False was returned, indicating that "
            "either an entry in the config file had a value that doesn't make sense, or we failed reading "
            "config from network/file.  Please see previous error message.\n",
            stderr);
        success = false;
    }
    else if (!Initialize())
    {
        std::fputs("Error nrv::Application: Initialize failed for the server.\n", stderr);
        success = false;
    }
    else
    {
        SetConsoleTitle(GetTitle());
        if (!StartServer())
        {
            std::fputs("Error nrv::Application: StartServer failed.\n", stderr);
            success = false;
        }
    }
    // Finalize runs on every path, including after a failed configuration read.
    Finalize();
    return success ? 0 : 1;
}

void Application::RequestShutdown()
{
    // Reached from the interrupt relay thread, not from the signal handler, so the override may
    // take locks.
    OnShutdownRequested();
}

String Application::GetTitle() const
{
    String title;
    // With project "P", application "A" and version "1.0" the title is "P - A 1.0". Without a
    // project it is "A 1.0", and a null name or version adds nothing.
    if (GetProjectName() != nullptr)
    {
        title += GetProjectName();
        title += " - ";
    }
    title += TextOrEmpty(GetApplicationName());
    title += " ";
    title += TextOrEmpty(GetVersion());
    return title;
}

String Application::GetBugReporterUrl() const
{
    // The bug server is a setting; without one, reports go to this machine and fail fast.
    String host = ReadEngineSetting("BugReportHost");
    if (host.empty())
        host = "127.0.0.1";
    return host + "/bugs/bugsubmit.php";
}

int64_t Application::GetUptime() const
{
    // Measured on the wall clock, so a clock change shifts it.
    return static_cast<int64_t>(std::time(nullptr)) - m_StartTime;
}

String Application::MakeTimestampedFileName(const char* suffix) const
{
    return MakeTimestampedFileNameAt(Timestamp::Now(), suffix);
}

String Application::MakeTimestampedFileNameAt(Timestamp when, const char* suffix) const
{
    // The name reads "App(Version).YYYY.MM.DD HH.MM.SS-mmmm" plus the suffix, in UTC. The
    // milliseconds come from the timestamp's sub-second ticks, padded to four digits.
    const time_t seconds = static_cast<time_t>(when.ToUnixSeconds());
    tm parts{};
    gmtime_r(&seconds, &parts);
    String name;
    name.Format("%s(%s)", TextOrEmpty(GetApplicationName()), TextOrEmpty(GetVersion()));
    name.AppendFormat(".%04u.%02u.%02u %02u.%02u.%02u-%04u%s", static_cast<unsigned>(parts.tm_year + 1900),
                      static_cast<unsigned>(parts.tm_mon + 1), static_cast<unsigned>(parts.tm_mday),
                      static_cast<unsigned>(parts.tm_hour), static_cast<unsigned>(parts.tm_min),
                      static_cast<unsigned>(parts.tm_sec), when.GetMilliseconds(), TextOrEmpty(suffix));
    return name;
}

String Application::GetBugReportEmailAddress() const
{
    return ReadEngineSetting("BugReportEmailAddress");
}

bool Application::Initialize()
{
    // Logging comes first so the later steps can log.
    InitializeLogging(GetLogTargets(), true);
    // The crash handlers take std::terminate over from the plain handler, which only logs and flushes.
    InstallTerminateHandler();
    InstallCrashHandlers(m_Configuration.ResolveUserName());
    // Records the thread running Initialize, which is Run's caller, as the main thread.
    ProcessorThread::RegisterMainThread();
    // This base version always succeeds.
    return true;
}

} // namespace nrv
