#pragma once
// A crowded machine for the benches: one keeper process clones many waiting processes that share its memory,
// and starts one short process every so often, as cron jobs, shells and monitoring do on a real host. The
// keeper dies with the process that started it (PR_SET_PDEATHSIG) and, when its command pipe closes, kills
// and reaps its processes.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace crowd
{

inline pid_t s_KeeperPid = 0;

inline int WaitForever(void*)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != s_KeeperPid)
        _exit(1);
    for (;;)
        pause();
}

inline int EndAtOnce(void*)
{
    _exit(0);
}

// The keeper: on the go byte clones the waiting processes and answers how many it made and the error that
// stopped it; then, until its command pipe closes, starts and reaps one short process every churnMs
// milliseconds (never when churnMs is 0).
[[noreturn]] inline void RunKeeper(int count, int churnMs, int commandFd, int answerFd, pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    s_KeeperPid = getpid();
    char go = 0;
    if (read(commandFd, &go, 1) != 1)
        _exit(0);
    constexpr size_t c_StackBytes = 16 * 1024;
    // One more stack for the short processes.
    const size_t stacks = static_cast<size_t>(count) + 1;
    void* memory = mmap(nullptr, stacks * c_StackBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    std::vector<pid_t> pids;
    pids.reserve(static_cast<size_t>(count));
    int error = memory == MAP_FAILED ? errno : 0;
    for (int i = 0; i < count && memory != MAP_FAILED; ++i)
    {
        char* top = static_cast<char*>(memory) + (static_cast<size_t>(i) + 1) * c_StackBytes;
        const pid_t pid = clone(WaitForever, top, CLONE_VM | SIGCHLD, nullptr);
        if (pid < 0)
        {
            error = errno;
            break;
        }
        pids.push_back(pid);
    }
    const int answer[2] = {static_cast<int>(pids.size()), error};
    if (write(answerFd, answer, sizeof(answer)) != sizeof(answer))
        _exit(1);
    char* churnTop = memory == MAP_FAILED ? nullptr : static_cast<char*>(memory) + stacks * c_StackBytes;
    for (;;)
    {
        pollfd command{commandFd, POLLIN, 0};
        const int ready = poll(&command, 1, churnMs > 0 && churnTop ? churnMs : -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 0 && read(commandFd, &go, 1) <= 0)
            break;
        if (ready == 0)
        {
            const pid_t pid = clone(EndAtOnce, churnTop, CLONE_VM | SIGCHLD, nullptr);
            if (pid > 0)
                waitpid(pid, nullptr, 0);
        }
    }
    for (pid_t pid : pids)
        kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR)
    {
    }
    _exit(0);
}

} // namespace crowd
