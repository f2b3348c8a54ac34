/*
 * Test helpers for driving a launcher without a real screen or real machine readings.
 * ScratchFolder creates a unique folder under the temporary directory and deletes it with all its
 * contents when destroyed. ConfigHome points XDG_CONFIG_HOME at a subfolder of its own scratch
 * folder for as long as it lives. WindowLauncher builds a Tovrin on a given base folder, replaces
 * its exit, processor load, system uptime, OS version and status observer hooks with fixtures, and
 * attaches the headless backend. Start must run before Parts or Texts are read, because it runs
 * StartUp and then creates the main window.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tovrin.h"
#include "nrv/StringUtils.h"
#include "os/SystemInfo.h"
#include "toolbox/HeadlessBackend.h"

// A fresh folder, removed with everything in it.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-status-XXXXXX").string();
        // mkdtemp replaces the X's in place and creates the folder; if it fails, m_Path stays
        // empty.
        if (mkdtemp(pattern.data()))
            m_Path = pattern;
    }
    ~ScratchFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

// Points the per-user configuration (engine settings, autostart folder) at a folder of the test's own.
class ConfigHome
{
public:
    ConfigHome() : m_Folder(m_Scratch.Path() / "config") { setenv("XDG_CONFIG_HOME", m_Folder.c_str(), 1); }
    ~ConfigHome() { unsetenv("XDG_CONFIG_HOME"); }
    const std::filesystem::path& Folder() const { return m_Folder; }
    std::filesystem::path Autostart() const { return m_Folder / "autostart"; }

private:
    ScratchFolder m_Scratch;
    std::filesystem::path m_Folder;
};

// A launcher for one base folder on the headless window, with the machine's figures replaced by fixtures: the
// processor times come from a list of /proc/stat texts, read one per update.
class WindowLauncher
{
public:
    explicit WindowLauncher(const std::filesystem::path& baseFolder)
    {
        m_Launcher.m_BaseFolder = nrv::StringUtils::EnsureTrailingSeparator(baseFolder.string(), '/');
        m_Launcher.m_ExitProcess = [this](int code) { m_ExitCode = code; };
        m_Launcher.m_CpuLoad = [this] { return m_CpuMeter.GetLoad(); };
        m_Launcher.m_SystemUptime = [this] { return m_SystemUptime; };
        m_Launcher.m_OsVersionText = []
        { return nrv::String("Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64)"); };
        m_Launcher.m_StatusObserver = [this](const nrv::String& text) { m_Observed.push_back(text); };
        m_Launcher.SetWindowBackend(&m_Window);
    }

    bool Start()
    {
        if (!m_Launcher.StartUp())
            return false;
        m_Launcher.CreateMainWindow();
        return true;
    }

    const std::vector<nrv::StatusPart>& Parts() const { return m_Window.GetStatusParts(); }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const nrv::StatusPart& part : Parts())
            texts.push_back(part.m_Text);
        return texts;
    }

    std::vector<std::string> m_ProcStat = {"cpu  100 0 100 800 0 0 0 0 0 0\n"};
    size_t m_NextProcStat = 0;
    os::CpuLoadMeter m_CpuMeter{[this](os::SystemTimes& times)
                                {
                                    // The index is clamped, so once the list runs out every
                                    // further reading repeats the last line while m_NextProcStat
                                    // keeps counting.
                                    const std::string& text =
                                        m_ProcStat[std::min(m_NextProcStat++, m_ProcStat.size() - 1)];
                                    return os::ParseCpuLine(text, 100, times);
                                }};
    nrv::TimeSpan m_SystemUptime = nrv::TimeSpan::FromSeconds(3 * 86400 + 4 * 3600 + 5);
    std::vector<std::string> m_Observed;
    Tovrin m_Launcher;
    nrv::HeadlessBackend m_Window;
    int m_ExitCode = -1;
};
