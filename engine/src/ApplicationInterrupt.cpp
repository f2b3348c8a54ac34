/*
 * Turns SIGINT into a RequestShutdown call on a relay thread. The install creates the pipe and
 * relay once and sets the handler. The handler writes a byte, and removal restores the default
 * action, sends a quit byte and joins the relay. s_Mutex serializes install and removal; a
 * repeated install only changes the target.
 */
#include "nrv/Application.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "nrv/Thread.h"

namespace nrv
{

namespace
{
// A signal handler may only do async-signal-safe work; logging takes locks and allocates. So the handler
// writes one byte to a pipe and a thread of its own calls RequestShutdown.
int s_Pipe[2] = {-1, -1};
std::atomic<Application*> s_Target{nullptr};
std::thread* s_Relay = nullptr;
std::mutex s_Mutex;

constexpr char e_Interrupt = 'i';
constexpr char e_Quit = 'q';

void on_signal(int)
{
    // write may change errno, which the interrupted code could be reading.
    const int savedErrno = errno;
    const char byte = e_Interrupt;
    [[maybe_unused]] const ssize_t written = write(s_Pipe[1], &byte, 1);
    errno = savedErrno;
}

void RelayInterrupts(int readEnd)
{
    SetCurrentThreadName("Interrupt Relay");
    for (;;)
    {
        char byte = 0;
        const ssize_t count = read(readEnd, &byte, 1);
        if (count < 0 && errno == EINTR)
            continue;
        // Zero means the write end closed; the quit byte ends the loop too.
        if (count <= 0 || byte == e_Quit)
            return;
        if (Application* application = s_Target.load())
            application->RequestShutdown();
    }
}
} // namespace

bool InstallInterruptHandler(Application* application)
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    s_Target.store(application);
    if (s_Relay != nullptr)
        return true;
    if (pipe2(s_Pipe, O_CLOEXEC) != 0)
        return false;
    s_Relay = new std::thread(RelayInterrupts, s_Pipe[0]);
    struct sigaction action = {};
    action.sa_handler = &on_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0;
}

void RemoveInterruptHandler()
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    if (s_Relay == nullptr)
        return;
    std::signal(SIGINT, SIG_DFL);
    const char byte = e_Quit;
    [[maybe_unused]] const ssize_t written = write(s_Pipe[1], &byte, 1);
    // The quit byte queues behind any interrupt bytes, so those are relayed before the join
    // returns; the pipe closes only after.
    s_Relay->join();
    delete s_Relay;
    s_Relay = nullptr;
    close(s_Pipe[0]);
    close(s_Pipe[1]);
    s_Pipe[0] = s_Pipe[1] = -1;
    s_Target.store(nullptr);
}

} // namespace nrv
