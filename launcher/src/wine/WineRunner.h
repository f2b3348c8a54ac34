#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/Spawn.h"

// Runs the Windows programs of one installation through Wine: the `wine` program (or the per-user engine
// setting "WineCommand"), a prefix of the installation's own, Wine's debug output off, no shell. Nothing here
// waits: each step starts a child or polls it, so the window stays responsive while Wine works.
class WineRunner
{
public:
    using Clock = std::chrono::steady_clock;

    // baseFolder ends with '/'; the prefix is "<base folder>WinePrefix".
    WineRunner(const std::string& baseFolder, std::string wineCommand, std::string helperFolder);
    ~WineRunner();

    const std::string& GetPrefix() const { return m_Prefix; }
    const std::string& GetCommand() const { return m_Command; }
    // The variables every Wine program of the installation runs with.
    std::vector<std::string> Environment() const;

    enum class Progress
    {
        e_Done,
        e_Busy,
        e_Failed,
    };

    // A new prefix takes Wine a while to build (tens of seconds on a slow machine). The first call starts it,
    // later calls look how far it is; it is given up after the bound.
    Progress PreparePrefix();
    bool IsPrefixReady() const;

    // Starts a Windows program detached, the prefix already prepared. The server appears some seconds later,
    // so a start counts as under way until it is seen or the bound has passed.
    os::SpawnResult Launch(const std::vector<std::string>& argv);
    bool IsStartUnderWay() const;
    void ServerSeen() { m_StartDeadline = {}; }

    // Reads the version pairs of a Windows library with the helper program run in the prefix. e_Busy while it
    // runs; a failure is tried again only after a growing pause.
    Progress ReadVersion(const std::string& libraryPath, std::map<std::string, std::string>& pairs);

    // The time the bounds and pauses count in; tests move it on.
    std::function<Clock::time_point()> m_Clock = [] { return Clock::now(); };

    static constexpr std::chrono::seconds e_PrepareBound{300};
    static constexpr std::chrono::seconds e_StartBound{90};
    static constexpr std::chrono::seconds e_PrepareRetryPause{60};
    static constexpr std::chrono::seconds e_VersionBound{60};
    static constexpr uint64_t e_VersionOutputLimit = 64 * 1024;
    static constexpr const char* e_VersionHelper = "tovrin-wine-version.exe";

private:
    Progress FinishVersionRead(int exitCode, std::map<std::string, std::string>& pairs);
    Progress VersionFailed(const char* why);

    std::string m_Prefix;
    std::string m_Command;
    std::string m_HelperFolder;

    std::unique_ptr<os::ChildProcess> m_Preparation;
    Clock::time_point m_PreparationDeadline{};
    Clock::time_point m_NextPreparation{}; // after a failed preparation, no new one before this

    Clock::time_point m_StartDeadline{};

    std::unique_ptr<os::ChildProcess> m_VersionReader;
    Clock::time_point m_VersionDeadline{};
    Clock::time_point m_NextVersionTry{};
    int m_VersionFailures = 0;
};

// The helper prints one "key<TAB>value" line per pair, with '\\', tab, CR and LF written as "\\\\", "\\t",
// "\\r" and "\\n". A repeated key keeps the later value; a line without a tab is skipped.
std::map<std::string, std::string> ParseVersionHelperOutput(const std::string& text);
