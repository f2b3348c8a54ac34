#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Tovrin.h"
#include "nrv/StringUtils.h"
#include "toolbox/HeadlessBackend.h"
#include "toolbox/HeadlessLoop.h"

// A launcher on the headless window over a fresh base folder, stepped by hand.
class TestLauncher
{
public:
    explicit TestLauncher(const std::filesystem::path& baseFolder)
    {
        m_Launcher.m_BaseFolder = nrv::StringUtils::EnsureTrailingSeparator(baseFolder.string(), '/');
        m_Launcher.m_ExitProcess = [this](int code) { m_ExitCode = code; };
        m_Launcher.SetWindowBackend(&m_Window);
    }

    // Start-up up to the shown window, as the launcher's own start does.
    bool Start()
    {
        if (!m_Launcher.StartUp())
            return false;
        m_Launcher.CreateMainWindow();
        return true;
    }

    // One supervisor tick, as the 1-second timer gives it.
    void Tick() { m_Window.DispatchTimer(IDT_SUPERVISOR); }
    void Refresh() { m_Window.DispatchTimer(IDT_REFRESH); }

    // Ticks until the condition holds or the bound runs out, a real second apart at most.
    template <typename Condition> bool TickUntil(Condition condition, int maxTicks = 40, int pauseMs = 100)
    {
        for (int i = 0; i < maxTicks; ++i)
        {
            Tick();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        return false;
    }

    Tovrin m_Launcher;
    nrv::HeadlessBackend m_Window;
    int m_ExitCode = -1;
};
