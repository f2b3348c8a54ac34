#pragma once

#include <signal.h>

#include <filesystem>
#include <string>

#include "ServerFixture.h"
#include "TestLauncher.h"

// A game server installation for the supervisor's tests: how to put one under a server root.
struct ServerKind
{
    const char* m_Name;
    void (*m_Install)(const std::filesystem::path& serverRoot);
};

inline std::string ServerKindName(const ::testing::TestParamInfo<ServerKind>& info)
{
    return info.param.m_Name;
}

inline void KillServer(Tovrin& launcher)
{
    if (uint32_t pid = launcher.FindProcessByPath(launcher.m_ServerBinaryExe, nullptr))
        kill(static_cast<pid_t>(pid), SIGKILL);
}

// A launcher over a fresh base folder whose installation the parameter puts in place; the test binary that
// runs the bodies chooses the servers they run against.
class SupervisorTest : public ::testing::TestWithParam<ServerKind>
{
protected:
    void SetUp() override
    {
        m_Test.m_Launcher.FixInstallationLayout();
        GetParam().m_Install(std::string(m_Test.m_Launcher.m_ServerRoot));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(m_Test.Start());
        // The updates are skipped: these installations have no SteamCMD.
        m_Test.m_Window.SetChecked(IDC_NO_AUTO_UPDATE, true);
    }
    void TearDown() override { KillServer(m_Test.m_Launcher); }

    bool WaitRunning(bool running)
    {
        return m_Test.TickUntil([&] { return (m_Test.m_Launcher.m_ServerPid != 0) == running; });
    }

    TempFolder m_Base;
    TestLauncher m_Test{m_Base.Path()};
};
