#pragma once

#include <csignal>
#include <functional>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Runs body in a forked child and returns its exit code; -1 when it died by a signal or did not end within
// the bound (it is then killed).
inline int RunInChild(const std::function<int()>& body, int boundMilliseconds = 10'000)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    if (child < 0)
        return -1;
    for (int waited = 0; waited < boundMilliseconds; waited += 5)
    {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const timespec pause{0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}
