#include "os/Spawn.h"

#include <cerrno>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

#include "ExecSupport.h"
#include "nrv/Log.h"

namespace os
{

namespace
{

SpawnResult Failed(SpawnResult result, const std::string& program)
{
    result.m_Ok = false;
    result.m_Pid = 0;
    NRV_LOG(nrv::e_DataError, nrv::e_Core, "Failed starting %s: %s", program.c_str(),
            result.m_Message.c_str());
    return result;
}

void ReapBlocking(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
}

} // namespace

SpawnResult SpawnDetached(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    SpawnResult result;
    detail::ExecPlan plan;
    const std::string program = argv.empty() ? std::string() : argv[0];
    if (!plan.Prepare(argv, options, result))
        return Failed(result, program);

    pid_t middle = fork();
    if (middle < 0)
    {
        result.m_Error = errno;
        result.m_Message = std::string("Cannot fork: ") + std::strerror(errno);
        return Failed(result, program);
    }
    if (middle == 0)
    {
        // The middle child leads a new session and exits at once, so the program is adopted by init (or a
        // subreaper) and never becomes our zombie; it is not a session leader and cannot take a terminal.
        setsid();
        pid_t program = fork();
        if (program == 0)
            plan.ExecInChild();
        if (program < 0)
            plan.ReportForkFailure(errno);
        else
            plan.ReportPid(program);
        _exit(0);
    }
    // The middle child ends right after its fork, so this wait is short.
    ReapBlocking(middle);
    pid_t programPid = 0;
    if (!plan.CollectReports(result, &programPid))
        return Failed(result, program);
    if (programPid <= 0)
    {
        result.m_Error = ECHILD;
        result.m_Message = "The program's process id was not reported";
        return Failed(result, program);
    }
    result.m_Ok = true;
    result.m_Pid = static_cast<uint32_t>(programPid);
    return result;
}

RunResult RunAndWait(const std::vector<std::string>& argv, uint32_t timeoutMs, const SpawnOptions& options)
{
    RunResult run;
    ChildProcess child = ChildProcess::Start(argv, options);
    if (!child.IsStarted())
    {
        run.m_Message = child.GetStartResult().m_Message;
        return run;
    }
    if (child.Wait(timeoutMs, run.m_ExitCode))
    {
        run.m_Outcome = RunResult::e_Exited;
        return run;
    }
    child.Kill();
    run.m_Outcome = RunResult::e_TimedOut;
    run.m_Message = "Killed after " + std::to_string(timeoutMs) + " ms";
    return run;
}

} // namespace os
