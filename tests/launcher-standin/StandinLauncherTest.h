#pragma once

#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "ServerFixture.h"
#include "StandinServer.h"
#include "SupervisorTest.h"
#include "TestLauncher.h"

// A launcher on the headless window over a base folder that holds a fresh stand-in installation of a known
// version. The server takes a second to close, so the launcher's shutting-down state can be seen.
class StandinLauncherTest : public ::testing::Test
{
protected:
    static constexpr const char* c_Revision = "60017";
    static constexpr const char* c_Snapshot = "Contract-2.1";
    static constexpr int c_CloseDelayMs = 1000;

    void SetUp() override
    {
        Tovrin& launcher = m_Test.m_Launcher;
        launcher.FixInstallationLayout();
        m_Root = launcher.m_ServerRoot;
        ASSERT_TRUE(RunStandinInstaller(m_Root, c_Revision, c_Snapshot));
        m_Ports = FindFreePorts();
        ASSERT_NE(m_Ports.m_Game, 0);
        WriteShippedConfig(m_Root, m_Ports);
        WriteKnobs(m_Root, "close_delay_ms=" + std::to_string(c_CloseDelayMs) + "\nlog_interval_ms=100\n");
        ASSERT_TRUE(m_Test.Start());
        // No SteamCMD here: the launcher must not try an update before a start.
        m_Test.m_Window.SetChecked(IDC_NO_AUTO_UPDATE, true);
    }
    void TearDown() override { KillServer(m_Test.m_Launcher); }

    std::string GameLog() const { return ReadText(m_Test.m_Launcher.m_GameLogFile); }
    bool WaitForGameLog(const std::string& text) const
    {
        return WaitUntil([&] { return GameLog().find(text) != std::string::npos; });
    }

    // The operator's press of Start, then supervisor ticks until the launcher has found the server up.
    bool StartAndWaitUntilUp()
    {
        m_Test.m_Window.Click(IDC_START_STOP);
        return m_Test.TickUntil([&] { return m_Test.m_Launcher.m_ServerPid != 0; }) &&
               WaitForGameLog("LogInit: Server is up");
    }

    LogCapture m_LauncherLog;
    TempFolder m_Base;
    TestLauncher m_Test{m_Base.Path()};
    std::string m_Root;
    StandinPorts m_Ports;
};
