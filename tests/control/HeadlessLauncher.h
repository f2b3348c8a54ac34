#pragma once

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StandinServer.h"
#include "os/Spawn.h"

// The real `tovrin --headless` over a base folder, and `tovrin ctl` run against it as a program of its own.
class HeadlessLauncher
{
public:
    explicit HeadlessLauncher(const std::filesystem::path& scratch) : m_Scratch(scratch) {}
    ~HeadlessLauncher() { Stop(); }

    // Starts the launcher; the command line may be put behind a wrapper (e.g. to set its environment).
    bool Start(const std::string& base, const std::vector<std::string>& wrapper = {},
               const std::vector<std::string>& environment = {})
    {
        m_Base = base;
        std::vector<std::string> argv = wrapper;
        argv.insert(argv.end(), {Program(), "--headless", "-basefolder", base});
        os::SpawnOptions options;
        options.m_OutputFile = (m_Scratch / "launcher-output.txt").string();
        options.m_Environment = environment;
        m_Process = os::ChildProcess::Start(argv, options);
        return m_Process.IsStarted();
    }

    // Until `ctl status` answers: the launcher is up and serving.
    bool WaitUntilServing()
    {
        return WaitUntil([&] { return Ctl({"status"}).m_ExitCode == 0; }, 20000);
    }

    // SIGTERM, as a service manager stops it; the exit code, or -1 when it did not end.
    int Stop()
    {
        if (!m_Process.IsStarted())
            return -1;
        int exitCode = -1;
        if (!m_Process.Poll(exitCode))
        {
            kill(static_cast<pid_t>(m_Process.GetPid()), SIGTERM);
            if (!m_Process.Wait(10000, exitCode))
                m_Process.Kill();
        }
        m_Process = {};
        return exitCode;
    }

    uint32_t GetPid() const { return m_Process.GetPid(); }

    struct CtlResult
    {
        int m_ExitCode = -1;
        std::string m_Output; // standard output and error
    };
    CtlResult Ctl(const std::vector<std::string>& words) const { return RunCtl(m_Base, words); }
    CtlResult RunCtl(const std::string& base, const std::vector<std::string>& words) const
    {
        const std::string output = (m_Scratch / ("ctl-" + std::to_string(++m_CtlRuns) + ".txt")).string();
        std::vector<std::string> argv{Program(), "ctl", "-basefolder", base};
        argv.insert(argv.end(), words.begin(), words.end());
        const os::RunResult result = os::RunAndWait(argv, 60000, {"", output});
        CtlResult ctl;
        ctl.m_ExitCode = result.m_Outcome == os::RunResult::e_Exited ? result.m_ExitCode : -1;
        ctl.m_Output = ReadText(output);
        return ctl;
    }

    static std::string Program() { return std::string(TOVRIN_BIN_DIR) + "/tovrin"; }

private:
    std::filesystem::path m_Scratch;
    std::string m_Base;
    os::ChildProcess m_Process;
    mutable int m_CtlRuns = 0;
};
