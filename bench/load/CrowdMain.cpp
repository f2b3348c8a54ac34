// Crowds the machine until it is told to end: many waiting processes and one short process every so often,
// for measuring a launcher that runs on its own (bench/daemon/idle.sh --crowd).
//   bench-crowd [--processes N] [--churn MS]
// Prints "ready N" once the processes run; SIGTERM, SIGINT or SIGHUP end it, and its processes with it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Crowd.h"

namespace
{
volatile sig_atomic_t s_End = 0;
void OnEnd(int)
{
    s_End = 1;
}
} // namespace

int main(int argc, char** argv)
{
    int processes = 10000;
    int churnMs = 200;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--processes" && i + 1 < argc)
            processes = std::atoi(argv[++i]);
        else if (arg == "--churn" && i + 1 < argc)
            churnMs = std::atoi(argv[++i]);
        else
        {
            std::fprintf(stderr, "usage: bench-crowd [--processes N] [--churn MS]\n");
            return 2;
        }
    }
    struct sigaction action
    {
    };
    action.sa_handler = OnEnd;
    // Blocked outside sigsuspend, so an end asked for before the wait is not missed.
    sigset_t ends;
    sigset_t others;
    sigemptyset(&ends);
    for (int number : {SIGINT, SIGTERM, SIGHUP})
    {
        sigaction(number, &action, nullptr);
        sigaddset(&ends, number);
    }
    sigprocmask(SIG_BLOCK, &ends, &others);

    int command[2];
    int answer[2];
    if (pipe2(command, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0)
        return 1;
    const pid_t self = getpid();
    const pid_t keeper = fork();
    if (keeper == 0)
    {
        close(command[1]);
        close(answer[0]);
        crowd::RunKeeper(processes, churnMs, command[0], answer[1], self);
    }
    close(command[0]);
    close(answer[1]);
    const char go = 1;
    int made[2] = {0, 0};
    if (write(command[1], &go, 1) != 1 || read(answer[0], made, sizeof(made)) != sizeof(made))
        return 1;
    std::printf("ready %d%s%s\n", made[0], made[1] != 0 ? ", cloning stopped: " : "",
                made[1] != 0 ? std::strerror(made[1]) : "");
    std::fflush(stdout);
    while (!s_End)
        sigsuspend(&others);
    close(command[1]);
    waitpid(keeper, nullptr, 0);
    return 0;
}
