#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ControlClient.h"
#include "NetworkCommands.h"
#include "Tovrin.h"
#include "nrv/Log.h"
#include "toolbox/HeadlessBackend.h"
#include "toolbox/HeadlessLoop.h"
#ifdef TOVRIN_WINDOW_MODULE
#include "WindowModule.h"
#endif

namespace
{
// SIGTERM ends the launcher as closing its window does, without asking: a service manager stops the headless
// launcher so, and a desktop session that ends stops the window so.
void on_terminate(int)
{
    Tovrin::s_StopRequested = true;
    nrv::HeadlessLoop::Wake();
}

// "--crash-test": a crash on purpose once the launcher runs, so an operator can see its report arrive.
[[gnu::noinline, gnu::no_sanitize("undefined")]] void CrashOnPurpose()
{
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Crashing on purpose (--crash-test)");
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// Standard output is a courtesy: a reader that has gone (`| head`, a closed SSH session) costs the lines,
// never the launcher. The log says so once.
void PrintLine(const std::string& line)
{
    static bool s_Lost = false;
    if (s_Lost)
        return;
    if (std::fputs(line.c_str(), stdout) >= 0 && std::fflush(stdout) == 0)
        return;
    s_Lost = true;
    NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "Standard output cannot be written (%s): no more status lines",
            std::strerror(errno));
    std::clearerr(stdout);
}

void PrintStatus(const String& text)
{
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    PrintLine("[" + std::string(stamp) + "] " + text.c_str() + "\n");
}

int RunLauncher(int argc, char** argv)
{
    // A write to a pipe or socket whose reader has gone fails with EPIPE instead of ending the launcher; the
    // programs it starts get the default action back.
    signal(SIGPIPE, SIG_IGN);
    bool headless = false;
    bool startOnLaunch = false;
    bool crashTest = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--headless") == 0)
            headless = true;
        else if (std::strcmp(argv[i], "--start") == 0)
            startOnLaunch = true;
        else if (std::strcmp(argv[i], "--crash-test") == 0)
            crashTest = true;
        else
            args.push_back(argv[i]);
    }
    args.push_back(nullptr);
#ifndef TOVRIN_WINDOW_MODULE
    headless = true;
#endif
    // The window first: without a display nothing else is done, and the reason goes to standard error.
    std::unique_ptr<nrv::DialogBackend> window;
#ifdef TOVRIN_WINDOW_MODULE
    if (!headless && !(window = OpenWindowBackend(argc, argv)))
        return 1;
#endif

    Tovrin launcher;
    g_Launcher = &launcher;
    // SIGINT reaches RequestShutdown, which only logs; the launcher keeps running.
    nrv::InstallInterruptHandler(&launcher);

    std::unique_ptr<nrv::DialogBackend> backend = std::move(window);

    if (headless)
    {
        auto headlessBackend = std::make_unique<nrv::HeadlessBackend>();
        headlessBackend->GetMessageBoxes().SetEcho(
            [](const nrv::MessageBoxRecord& box)
            {
                PrintLine("[message box] " + std::string(box.m_Text.c_str()) + " -> " +
                          std::to_string(box.m_Answer) + "\n");
            });
        backend = std::move(headlessBackend);
        launcher.m_StatusObserver = PrintStatus;
        launcher.m_Events.Subscribe(
            [](const LauncherEvent& event)
            {
                if (event.m_Type == LauncherEventType::e_PlayersChanged)
                    PrintStatus("Players: " + event.GetDetail("players") + "/" + event.GetDetail("max_players"));
            });
    }
    signal(SIGTERM, on_terminate);
    launcher.SetWindowBackend(backend.get());
    launcher.m_StartOnLaunch = startOnLaunch;
    if (crashTest)
    {
        // The first status line comes from the main thread once the window and its timers are up.
        launcher.m_StatusObserver = [observer = launcher.m_StatusObserver](const String& text) {
            if (observer)
                observer(text);
            CrashOnPurpose();
        };
    }
    // An exception out of Run is logged and gives a failure code; the launcher object is still destroyed.
    const int code = nrv::RunApplication(launcher, static_cast<int>(args.size() - 1), args.data());
    nrv::RemoveInterruptHandler();
    g_Launcher = nullptr;
    return code;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    {
        std::printf("tovrin %s\n", TOVRIN_VERSION);
        return 0;
    }
    // `tovrin ctl ...` talks to a running launcher: no window, no lock, no log of its own.
    if (argc > 1 && std::strcmp(argv[1], "ctl") == 0)
        return RunControlClient(argc - 2, argv + 2);
    // Network diagnostics without a window: no lock taken, nothing started.
    for (int i = 1; i < argc; ++i)
    {
        const bool info = std::strcmp(argv[i], "--network-info") == 0;
        if (info || std::strcmp(argv[i], "--test-ports") == 0)
        {
            std::vector<char*> rest(argv, argv + argc);
            rest.erase(rest.begin() + i);
            rest.push_back(nullptr);
            const int count = argc - 1;
            return info ? RunNetworkInfoCommand(count, rest.data()) : RunPortTestCommand(count, rest.data());
        }
    }
    return RunLauncher(argc, argv);
}
