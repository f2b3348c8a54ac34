#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "os/Spawn.h"

namespace os::detail
{

// Everything a forked child needs, made ready before the fork: after it only async-signal-safe calls are
// made.
class ExecPlan
{
public:
    ExecPlan() = default;
    ExecPlan(const ExecPlan&) = delete;
    ExecPlan& operator=(const ExecPlan&) = delete;
    ~ExecPlan();

    // Resolves the program, opens /dev/null and the output file and creates the report pipe.
    bool Prepare(const std::vector<std::string>& argv, const SpawnOptions& options, SpawnResult& result);

    // In the child: streams, signals, folder, then exec. Never returns; a failure is written to the report
    // pipe. outputFd, when given, takes the place of the output file.
    [[noreturn]] void ExecInChild(int outputFd = -1) const;

    // True when the output passes through a relay (an output file and a limit were given).
    bool HasOutputRelay() const { return m_OutputFd >= 0 && m_OutputLimit > 0; }
    // In the child that stands for the program: starts the program with its output into a pipe, keeps the
    // first bytes of it in the output file and ends with the program's exit status.
    [[noreturn]] void RelayInChild() const;

    // In the child that only forks the real one (detached start): reports the grandchild's id or the failure.
    void ReportPid(pid_t pid) const;
    void ReportForkFailure(int error) const;

    // In the parent: closes its copy of the pipe's write end, then reads the reports until the pipe closes
    // (exec succeeded or the child is gone). Fills the grandchild's id when one was reported.
    bool CollectReports(SpawnResult& result, pid_t* reportedPid);

private:
    void Report(int stage, int value) const;
    void BuildEnvironment(const std::vector<std::string>& settings);
    bool OpenTerminal();

    std::string m_Program;
    std::vector<std::string> m_Args;
    std::vector<char*> m_Argv;
    std::vector<std::string> m_Environment;
    std::vector<char*> m_Envp; // empty: the inherited environment
    std::string m_WorkingFolder;
    int m_NullFd = -1;
    int m_OutputFd = -1;
    uint64_t m_OutputLimit = 0;
    std::string m_OutputCutNote;
    int m_TerminalFd = -1;        // the pseudo-terminal's side the relay reads
    int m_ProgramTerminalFd = -1; // the side the program writes to
    int m_ReportRead = -1;
    int m_ReportWrite = -1;
};

// Finds a program name without '/' in PATH; empty when it is not there.
std::string FindInPath(const std::string& name);

} // namespace os::detail
