// A small program on the engine's application frame that fails on purpose in known functions, so tests can
// read what a crash, an assertion or std::terminate leaves behind.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <link.h>
#include <unistd.h>

#include "nrv/Application.h"
#include "nrv/Assert.h"
#include "nrv/CrashHandler.h"
#include "nrv/Log.h"
#include "nrv/Thread.h"

namespace
{
volatile int* g_Nowhere = nullptr;

// A fault the sanitizers leave to the crash handler.
extern "C" __attribute__((noinline, no_sanitize("undefined"))) void CrashInKnownFunction()
{
    *g_Nowhere = 42;
    // The memory clobber is a compiler barrier, so the faulting store through the null pointer
    // stays in this function instead of being moved or dropped.
    __asm__ volatile("" ::: "memory");
}

// A thread inside dl_iterate_phdr's callback holds the loader's lock that the unwinder needs: for a while
// (holdMs), or for good (0).
std::atomic<bool> g_LoaderHeld{false};

void HoldLoaderLock(unsigned holdMs)
{
    // The callback returns 1 after its sleep, which stops the walk after the first loaded object,
    // so a nonzero hold releases the lock after one sleep.
    dl_iterate_phdr(
        [](dl_phdr_info*, size_t, void* data)
        {
            g_LoaderHeld.store(true);
            // data points at holdMs in HoldLoaderLock's frame, which lives as long as the walk
            // does, since the callback runs inside dl_iterate_phdr.
            const unsigned ms = *static_cast<unsigned*>(data);
            if (ms == 0)
                for (;;)
                    pause();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return 1;
        },
        &holdMs);
}

void CrashWhileLoaderIsHeld(unsigned holdMs)
{
    std::thread holder(HoldLoaderLock, holdMs);
    // Detached rather than joined: with a hold of 0 the thread never returns, and it simply dies
    // with the process.
    holder.detach();
    // The crash must happen only once the other thread is inside the callback, so this spins until
    // the flag is set.
    while (!g_LoaderHeld.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CrashInKnownFunction();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
// Each call keeps a 1 KB volatile buffer alive and adds to the result after the call returns, so
// there is no tail call and the stack grows until it overflows.
__attribute__((noinline)) int Recurse(int depth)
{
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + pad[0];
}
#pragma GCC diagnostic pop

class CrashProgram : public nrv::Application
{
public:
    CrashProgram(std::string logFolder, std::string action)
        : m_LogFolder(std::move(logFolder)), m_Action(std::move(action))
    {
    }
    // The tests expect these values in the report: Type ToolCrash, Project Vorlund,
    // ApplicationName CrashProgram, and version 1.0.17 in the dump name and CrashReporterVersion.
    int GetApplicationType() const override { return e_ToolApplication; }
    const char* GetProjectName() const override { return "Vorlund"; }
    const char* GetApplicationName() const override { return "CrashProgram"; }
    const char* GetVersion() const override { return "1.0.17"; }
    uint32_t GetLogTargets() const override { return nrv::e_LogToFile; }
    nrv::String GetLogFolder() const override { return m_LogFolder; }

    bool StartServer() override
    {
        const char* connectMs = std::getenv("CRASH_CONNECT_MS");
        const char* readMs = std::getenv("CRASH_READ_MS");
        // The bug report bounds change only when both variables are set; a missing one leaves both
        // at their defaults.
        if (connectMs != nullptr && readMs != nullptr)
            nrv::SetBugReportBounds(static_cast<uint32_t>(std::atoi(connectMs)),
                                    static_cast<uint32_t>(std::atoi(readMs)));
        if (std::getenv("CRASH_NO_STACK") != nullptr)
            nrv::DisableStackCapture();
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Crash program started: %s", m_Action);
        if (m_Action == "segv")
            CrashInKnownFunction();
        else if (m_Action == "thread-segv")
        {
            std::thread worker(
                []
                {
                    nrv::SetCurrentThreadName("Crashing Worker");
                    CrashInKnownFunction();
                });
            worker.join();
        }
        else if (m_Action == "segv-loader-busy")
            CrashWhileLoaderIsHeld(3000);
        else if (m_Action == "segv-loader-stuck")
            CrashWhileLoaderIsHeld(0);
        else if (m_Action == "overflow")
            std::printf("%d\n", Recurse(0));
        else if (m_Action == "abort")
            std::abort();
        else if (m_Action == "terminate")
            throw std::runtime_error("nobody catches this");
        else if (m_Action == "assert")
        {
            // The message is the argument to a "%s" format, so its own "%s" and "100%" are never
            // read as format directives.
            nrv::AssertFailedMessage("1 == 2", "tests/crash/CrashProgram.cpp", 77, "%s",
                                     "kept as %s and 100%");
            NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Crash program goes on after the assertion");
        }
        else if (m_Action == "force-exit")
        {
            NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Crash program ends itself");
            nrv::ForceExit(3);
        }
        // Only the non-fatal paths reach this wait, assert and any unknown action, and it gives
        // the log up to 5000 ms to be written before returning.
        nrv::LogContext::Get().WaitUntilWritten(5000);
        return true;
    }

private:
    std::string m_LogFolder;
    std::string m_Action;
};
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: crash-program LOG_FOLDER "
                             "segv|thread-segv|segv-loader-busy|segv-loader-stuck|overflow|abort|"
                             "terminate|assert|force-exit\n");
        return 2;
    }
    CrashProgram program(argv[1], argv[2]);
    // The frame gets only the program name, not the log folder or the action.
    char* args[] = {argv[0], nullptr};
    return program.Run(1, args);
}
