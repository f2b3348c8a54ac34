/*
 * Starts a program in a new session through an ExecPlan and then follows it by its pid. Start
 * forks, and the parent waits for the child's stage reports before it counts the start as a
 * success. Poll reaps the child without blocking and caches the decoded exit code. Wait repeats
 * Poll until a deadline, sleeping in WaitForEnd between tries. RequestClose and Kill signal both
 * the process group and the process. An m_Pid of 0 means nothing is running, so on failed or
 * moved-from objects every method returns early.
 */
#include "os/Spawn.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ExecSupport.h"
#include "nrv/Log.h"

namespace os
{

namespace
{

// Upper bound on how long Kill blocks while reaping the process after SIGKILL.
constexpr uint32_t e_KillWaitMs = 2000;

// Uses shell conventions: a normal exit gives its status, and a signal gives 128 plus its number,
// so SIGKILL (9) gives 137. Any other status gives -1.
int DecodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Blocks until the process ends or the time is up; a pidfd makes this one poll() instead of a sleep loop.
void WaitForEnd(pid_t pid, int timeoutMs)
{
    // A pidfd becomes readable when the process ends. If it cannot be opened, the short sleep
    // below takes its place.
    int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0)
    {
        pollfd waitFor{pidFd, POLLIN, 0};
        // Only an interruption is retried. A time-out, readiness or another error all return, and
        // Wait checks again with Poll.
        while (poll(&waitFor, 1, timeoutMs) < 0 && errno == EINTR)
        {
        }
        close(pidFd);
        return;
    }
    // Sleeps at most 10 ms, so Wait's loop polls the process about that often.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 10)));
}

} // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
{
    *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other)
    {
        // The moved-from object gets pid 0, so its destructor and methods do nothing.
        m_Pid = std::exchange(other.m_Pid, 0);
        m_Ended = std::exchange(other.m_Ended, false);
        m_ExitCode = std::exchange(other.m_ExitCode, -1);
        m_StartResult = std::move(other.m_StartResult);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    int exitCode = 0;
    // Poll also reaps a child that has ended. A child still running is only logged; it is not
    // signalled.
    if (m_Pid != 0 && !Poll(exitCode))
        NRV_LOG(nrv::e_CodeWarning, nrv::e_Core, "Process %u is left running", m_Pid);
}

ChildProcess ChildProcess::Start(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    ChildProcess child;
    detail::ExecPlan plan;
    // On failure Prepare has already filled m_StartResult, and the child is returned with pid 0.
    if (!plan.Prepare(argv, options, child.m_StartResult))
        return child;
    pid_t pid = fork();
    if (pid < 0)
    {
        child.m_StartResult.m_Error = errno;
        child.m_StartResult.m_Message = std::string("Cannot fork: ") + std::strerror(errno);
        return child;
    }
    // The child branch never returns here, because the ExecPlan calls either exec or _exit.
    if (pid == 0)
    {
        // Its own session, so that a kill after a time-out reaches what the program started, too.
        setsid();
        if (plan.HasOutputRelay())
            plan.RelayInChild();
        plan.ExecInChild();
    }
    // On failure the result message comes from the child's report.
    if (!plan.CollectReports(child.m_StartResult, nullptr))
    {
        int status = 0;
        // Reaps the failed child so that it does not remain a zombie.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        NRV_LOG(nrv::e_DataError, nrv::e_Core, "Failed starting %s: %s", argv[0].c_str(),
                child.m_StartResult.m_Message.c_str());
        return child;
    }
    child.m_Pid = static_cast<uint32_t>(pid);
    child.m_StartResult.m_Ok = true;
    child.m_StartResult.m_Pid = child.m_Pid;
    return child;
}

bool ChildProcess::Poll(int& exitCode)
{
    if (m_Pid == 0)
        return false;
    if (!m_Ended)
    {
        int status = 0;
        pid_t got = waitpid(static_cast<pid_t>(m_Pid), &status, WNOHANG);
        // A return of 0 means the child is still running; an interruption is treated the same way.
        if (got == 0 || (got < 0 && errno == EINTR))
            return false;
        // ECHILD: someone else collected it (SIGCHLD ignored); it has ended but its status is lost.
        m_ExitCode = got > 0 ? DecodeStatus(status) : -1;
        m_Ended = true;
    }
    // Later calls return the cached code without calling waitpid again.
    exitCode = m_ExitCode;
    return true;
}

bool ChildProcess::Wait(uint32_t timeoutMs, int& exitCode)
{
    // A timeout of 0 still makes one Poll before giving up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Poll(exitCode))
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (m_Pid == 0 || left.count() <= 0)
            return false;
        WaitForEnd(static_cast<pid_t>(m_Pid), static_cast<int>(left.count()));
    }
    return true;
}

void ChildProcess::RequestClose()
{
    if (m_Pid == 0 || m_Ended)
        return;
    // A negative pid addresses the process group that setsid created with the child's pid as its
    // id. The second call reaches the child even if it is not in that group.
    kill(-static_cast<pid_t>(m_Pid), SIGTERM);
    kill(static_cast<pid_t>(m_Pid), SIGTERM);
}

void ChildProcess::Kill()
{
    if (m_Pid == 0 || m_Ended)
        return;
    kill(-static_cast<pid_t>(m_Pid), SIGKILL);
    kill(static_cast<pid_t>(m_Pid), SIGKILL);
    int exitCode = 0;
    // Wait reaps the process, so Kill blocks for up to e_KillWaitMs.
    if (!Wait(e_KillWaitMs, exitCode))
        NRV_LOG(nrv::e_DataError, nrv::e_Core, "Process %u did not end after SIGKILL", m_Pid);
}

} // namespace os
