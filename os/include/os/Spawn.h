#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os
{

// Where a started program's standard streams and working folder go. Standard input is always /dev/null;
// standard output and error go to the file (appended, created 0644) or to /dev/null when it is empty.
struct SpawnOptions
{
    std::string m_WorkingFolder; // empty: the caller's
    std::string m_OutputFile;    // empty: /dev/null
    // "NAME=value" entries set in the program's environment, over what it would inherit.
    std::vector<std::string> m_Environment = {};
    // ChildProcess only, with an output file: the most bytes of output the file takes from this program (0:
    // no limit). The output then passes through a small relay process of the program's session that writes
    // m_OutputCutNote once the limit is passed and drops the rest, so a flooding program cannot fill the
    // disk. The relay ignores close requests, ends when the program has ended and its output is drained, and
    // ends with the program's exit status; the ChildProcess stands for the relay.
    uint64_t m_OutputLimit = 0;
    std::string m_OutputCutNote = {};
    // With the relay: the program's standard output and error are a pseudo-terminal, whose other end the
    // relay reads, for programs that print less, or nothing, when they do not write to a terminal.
    bool m_PseudoTerminal = false;
};

struct SpawnResult
{
    bool m_Ok = false;
    uint32_t m_Pid = 0;
    int m_Error = 0;       // errno of the step that failed
    std::string m_Message; // what failed and why, for the log
};

// Starts a program without a shell, detached: own session, no zombie left behind (double fork) and free to
// outlive the caller. argv[0] is the program; a name without '/' is looked up in PATH. Fails when the program
// cannot be executed at all (missing, not executable, bad format) and says why.
SpawnResult SpawnDetached(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// A started program that the caller waits for by polling; it runs in its own session.
class ChildProcess
{
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is left to run; it is not killed.
    ~ChildProcess();

    static ChildProcess Start(const std::vector<std::string>& argv, const SpawnOptions& options = {});

    bool IsStarted() const { return m_Pid != 0; }
    uint32_t GetPid() const { return m_Pid; }
    // Why Start failed.
    const SpawnResult& GetStartResult() const { return m_StartResult; }

    // Never blocks. True once the program has ended; exitCode is its exit status, 128 + the signal number
    // when a signal ended it, or -1 when its status could not be collected.
    bool Poll(int& exitCode);
    // Waits at most timeoutMs for the end; true when it ended.
    bool Wait(uint32_t timeoutMs, int& exitCode);
    // Asks the program and everything in its process group to end (SIGTERM); never blocks.
    void RequestClose();
    // Kills the program and everything in its process group, then collects it.
    void Kill();

private:
    uint32_t m_Pid = 0;
    bool m_Ended = false;
    int m_ExitCode = -1;
    SpawnResult m_StartResult;
};

struct RunResult
{
    enum Outcome
    {
        e_Exited,
        e_TimedOut, // the program was killed
        e_NotStarted,
    };
    Outcome m_Outcome = e_NotStarted;
    int m_ExitCode = -1;
    std::string m_Message;
};

// Starts a program and waits at most timeoutMs for it; a program still running then is killed.
RunResult RunAndWait(const std::vector<std::string>& argv, uint32_t timeoutMs,
                     const SpawnOptions& options = {});

} // namespace os
