#include <signal.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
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

void PrintStatus(const String& text)
{
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    std::printf("[%s] %s\n", stamp, text.c_str());
    std::fflush(stdout);
}

int RunLauncher(int argc, char** argv)
{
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
                std::printf("[message box] %s -> %d\n", box.m_Text.c_str(), box.m_Answer);
                std::fflush(stdout);
            });
        backend = std::move(headlessBackend);
        launcher.m_StatusObserver = PrintStatus;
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
