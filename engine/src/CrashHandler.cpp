#include "nrv/CrashHandler.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "Callstack.h"
#include "CrashSafe.h"
#include "HTTPSubmit.h"
#include "Minidump.h"
#include "nrv/Log.h"
#include "nrv/Thread.h"

namespace nrv
{

namespace
{
using namespace crash;

constexpr int e_FatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr uint32_t e_MaxPaused = 512;
constexpr unsigned e_CheckInMs = 2000;
constexpr size_t e_AltStackSize = 128 * 1024;
// However the report goes (a lock held by a stopped thread, a silent bug server), a crash ends the process
// within this many seconds, so a service manager sees it fail and starts it again.
constexpr unsigned e_CrashBoundSeconds = 30;
// The bug server's waits end this long before the bound, so the report's outcome still reaches the log.
constexpr int64_t e_ReportMarginMs = 3000;
const char* const e_DefaultUniqueId = "ServerTest12346";

// A thread stopped by the pause signal, with its registers.
struct PausedThread
{
    std::atomic<uint32_t> m_Generation{0};
    uint32_t m_ThreadId = 0;
    ucontext_t m_Context;
    alignas(64) uint8_t m_FloatState[sizeof(_libc_fpstate)];
};

std::atomic<bool> s_Installed{false};
int s_PauseSignal = 0;
PausedThread s_Paused[e_MaxPaused];
DumpThread s_DumpThreads[e_MaxPaused];
std::atomic<uint32_t> s_PausedCount{0};
std::atomic<uint32_t> s_PauseGeneration{0};
std::atomic<uint32_t> s_ReleaseGeneration{0};
std::atomic<int32_t> s_InPauseHandler{0};
std::atomic<uint64_t> s_CaptureTarget{0};
std::atomic<bool> s_CaptureDone{false};

std::atomic<uint64_t> s_ReportOwner{0};
std::atomic<uint64_t> s_CrashingThread{0};
volatile sig_atomic_t s_FatalSignal = 0;
StackCapture s_Capture;
// The crashing thread's own stack, taken while a report of another thread may still use s_Capture.
StackCapture s_CrashCapture;
char s_StackTextStorage[64 * 1024];
char s_DumpPath[4096];
char s_ReportPath[4096];
char s_UniqueId[40];
char s_FolderOverride[2048];

void PauseHandler(int, siginfo_t*, void* context)
{
    const int savedErrno = errno;
    const uint64_t self = CurrentThreadId();
    if (s_CaptureTarget.load() == self)
    {
        CaptureStack(s_Capture, context);
        s_CaptureDone.store(true);
        errno = savedErrno;
        return;
    }
    const uint32_t generation = s_PauseGeneration.load();
    if (generation == s_ReleaseGeneration.load())
    {
        errno = savedErrno;
        return;
    }
    s_InPauseHandler.fetch_add(1);
    const uint32_t slot = s_PausedCount.fetch_add(1);
    if (slot < e_MaxPaused)
    {
        PausedThread& paused = s_Paused[slot];
        paused.m_ThreadId = static_cast<uint32_t>(self);
        const auto* interrupted = static_cast<const ucontext_t*>(context);
        std::memcpy(&paused.m_Context, interrupted, sizeof(ucontext_t));
        if (interrupted->uc_mcontext.fpregs != nullptr)
        {
            std::memcpy(paused.m_FloatState, interrupted->uc_mcontext.fpregs, sizeof(paused.m_FloatState));
            paused.m_Context.uc_mcontext.fpregs = reinterpret_cast<fpregset_t>(paused.m_FloatState);
        }
        paused.m_Generation.store(generation);
    }
    // Held until the dump is written; after a crash the process ends meanwhile.
    while (s_ReleaseGeneration.load() < generation)
        SleepMilliseconds(1);
    s_InPauseHandler.fetch_sub(1);
    errno = savedErrno;
}

// Stops every other thread in the pause handler; returns how many reported their registers.
uint32_t PauseOtherThreads()
{
    const uint32_t generation = s_PauseGeneration.load() + 1;
    s_PausedCount.store(0);
    s_PauseGeneration.store(generation);
    const pid_t process = getpid();
    const uint64_t self = CurrentThreadId();
    struct Signalling
    {
        pid_t m_Process;
        uint64_t m_Self;
        uint32_t m_Signalled = 0;
    } signalling{process, self};
    ForEachFolderEntry(
        "/proc/self/task",
        [](const char* entry, int, void* context)
        {
            auto& signalling = *static_cast<Signalling*>(context);
            uint64_t thread = 0;
            for (const char* digit = entry; *digit >= '0' && *digit <= '9'; ++digit)
                thread = thread * 10 + static_cast<uint64_t>(*digit - '0');
            if (thread != 0 && thread != signalling.m_Self &&
                syscall(SYS_tgkill, signalling.m_Process, thread, s_PauseSignal) == 0)
                ++signalling.m_Signalled;
        },
        &signalling);
    const uint32_t signalled = signalling.m_Signalled;
    // A thread that blocks the signal never checks in; it is left out of the dump.
    const int64_t deadline = MonotonicMilliseconds() + e_CheckInMs;
    while (s_PausedCount.load() < signalled && MonotonicMilliseconds() < deadline)
        SleepMilliseconds(1);
    uint32_t count = s_PausedCount.load();
    count = count < e_MaxPaused ? count : e_MaxPaused;
    uint32_t ready = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        while (s_Paused[i].m_Generation.load() != generation && MonotonicMilliseconds() < deadline)
            SleepMilliseconds(1);
        if (s_Paused[i].m_Generation.load() == generation)
            s_DumpThreads[ready++] = DumpThread{s_Paused[i].m_ThreadId, &s_Paused[i].m_Context};
    }
    return ready;
}

void ResumeOtherThreads()
{
    s_ReleaseGeneration.store(s_PauseGeneration.load());
    const int64_t deadline = MonotonicMilliseconds() + e_CheckInMs;
    while (s_InPauseHandler.load() > 0 && MonotonicMilliseconds() < deadline)
        SleepMilliseconds(1);
}

// The stack of another thread, walked by that thread inside the pause handler.
uint32_t CaptureOtherThread(uint64_t thread)
{
    s_Capture.m_Count = 0;
    s_CaptureDone.store(false);
    s_CaptureTarget.store(thread);
    if (syscall(SYS_tgkill, getpid(), thread, s_PauseSignal) == 0)
    {
        const int64_t deadline = MonotonicMilliseconds() + e_CheckInMs;
        while (!s_CaptureDone.load() && MonotonicMilliseconds() < deadline)
            SleepMilliseconds(1);
    }
    s_CaptureTarget.store(0);
    return s_CaptureDone.load() ? s_Capture.m_Count : 0;
}

// "<folder><base>(<version>).YYYY.MM.DD hh.mm.ss-mmmm" and the extension.
void MakeReportPath(char* out, size_t capacity, const char* folder, const CivilTime& when,
                    const char* extension)
{
    const ReportSettings& settings = Settings();
    SafeText path(out, capacity);
    path.Append(folder);
    if (path.size() > 0 && out[path.size() - 1] != '/')
        path.Append('/');
    path.Append(settings.m_DumpBaseName);
    if (settings.m_Version[0] != '\0')
        path.Append('(').Append(settings.m_Version).Append(')');
    path.Append('.').AppendUnsigned(when.m_Year, 4).Append('.').AppendUnsigned(when.m_Month, 2).Append('.');
    path.AppendUnsigned(when.m_Day, 2).Append(' ').AppendUnsigned(when.m_Hour, 2).Append('.');
    path.AppendUnsigned(when.m_Minute, 2).Append('.').AppendUnsigned(when.m_Second, 2).Append('-');
    path.AppendUnsigned(when.m_Millisecond, 4).Append(extension);
}

void LogDumpSaved(bool crashMode)
{
    if (s_DumpPath[0] == '\0')
        return;
    FixedText<4200> line;
    line.Append("The minidump was saved as '").Append(s_DumpPath).Append("'");
    ReportLog(crashMode, e_Important, e_BugReport, line.c_str());
}

// The minidump in the executable's folder or, where that cannot be written, in the log folder. Logs nothing:
// other threads may be stopped holding the logger's lock.
bool WriteDumpFile(const DumpRequest& base)
{
    const ReportSettings& settings = Settings();
    const CivilTime now = CivilNow();
    const char* folders[] = {s_FolderOverride[0] != '\0' ? s_FolderOverride : settings.m_DumpFolder,
                             settings.m_LogFolder};
    for (const char* folder : folders)
    {
        if (folder[0] == '\0')
            continue;
        mkdir(folder, 0755);
        MakeReportPath(s_DumpPath, sizeof(s_DumpPath), folder, now, ".dmp");
        DumpRequest request = base;
        request.m_Path = s_DumpPath;
        request.m_PathCapacity = sizeof(s_DumpPath);
        if (WriteMinidump(request))
        {
            SafeCopy(s_ReportPath, sizeof(s_ReportPath), s_DumpPath);
            std::memcpy(s_ReportPath + SafeLength(s_ReportPath) - 4, ".xml", 4);
            return true;
        }
    }
    s_DumpPath[0] = '\0';
    const char* reportFolder = settings.m_LogFolder[0] != '\0' ? settings.m_LogFolder
                               : s_FolderOverride[0] != '\0'   ? s_FolderOverride
                                                               : settings.m_DumpFolder;
    MakeReportPath(s_ReportPath, sizeof(s_ReportPath), reportFolder, now, ".xml");
    return false;
}

// Everything after the dump: the stack, the unique id and the report itself.
int FinishReport(const BugReportRequest* request, StackCapture& capture, uint32_t frames, bool crashMode)
{
    SafeCopy(s_UniqueId, sizeof(s_UniqueId), e_DefaultUniqueId);
    SafeText stackText(s_StackTextStorage, sizeof(s_StackTextStorage));
    capture.m_Count = frames;
    char digest[33];
    if (FormatStack(capture, stackText, digest, !crashMode))
        SafeCopy(s_UniqueId, sizeof(s_UniqueId), digest);
    ReportContent content;
    content.m_Type = request != nullptr ? request->m_Type : e_BugReportCrash;
    content.m_UniqueId = s_UniqueId;
    content.m_CallStack = stackText.c_str();
    if (request != nullptr)
    {
        content.m_Line = request->m_Line;
        content.m_File = request->m_File.c_str();
        content.m_Title = request->m_Title.c_str();
        content.m_Description = request->m_Description.c_str();
        content.m_Email = request->m_Email.c_str();
    }
    return SubmitReportContent(content, s_ReportPath[0] != '\0' ? s_ReportPath : nullptr,
                               sizeof(s_ReportPath), crashMode);
}

// The crash report on the crashing thread: no heap, no locks. Its own stack is walked first: the unwinder
// takes the loader's lock, which a thread stopped in a dlopen would hold for good. Other threads stay
// stopped until the end.
void ReportCrash(const siginfo_t* signal, ucontext_t* context)
{
    s_ReportOwner.store(CurrentThreadId());
    const uint32_t frames = CaptureStack(s_CrashCapture, signal != nullptr ? context : nullptr);
    DumpRequest request;
    request.m_Current = DumpThread{static_cast<uint32_t>(CurrentThreadId()), context};
    request.m_Signal = signal;
    request.m_Others = s_DumpThreads;
    request.m_OtherCount = PauseOtherThreads();
    s_ReportPath[0] = '\0';
    WriteDumpFile(request);
    LogDumpSaved(true);
    FinishReport(nullptr, s_CrashCapture, frames, true);
}

// Ends the process by the signal's default action, so its parent sees how it ended.
[[noreturn]] void DieBySignal(int signal)
{
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, signal);
    syscall(SYS_tgkill, getpid(), CurrentThreadId(), signal);
    sigprocmask(SIG_UNBLOCK, &mask, nullptr);
    _exit(128 + signal);
}

void CrashBoundHandler(int)
{
    DieBySignal(s_FatalSignal);
}

// Arms the bound of the crash path: at its expiry, on whichever thread takes the alarm, the process ends by
// the crash's own signal.
void ArmCrashBound(int signal)
{
    s_FatalSignal = signal;
    struct sigaction action
    {
    };
    action.sa_handler = CrashBoundHandler;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
    SetCrashReportEnd(MonotonicMilliseconds() + e_CrashBoundSeconds * 1000 - e_ReportMarginMs);
    alarm(e_CrashBoundSeconds);
}

// Only the first crashing thread reports; a second one waits for the end, a crash inside the report ends it.
bool ClaimCrash()
{
    uint64_t expected = 0;
    const uint64_t self = CurrentThreadId();
    if (s_CrashingThread.compare_exchange_strong(expected, self))
        return true;
    if (expected == self)
        return false;
    for (;;)
        SleepMilliseconds(1000);
}

void CrashSignalHandler(int signal, siginfo_t* info, void* context)
{
    if (ClaimCrash())
    {
        ArmCrashBound(signal);
        // The logger's thread writes what is queued within its period; give it that time before stopping it.
        SleepMilliseconds(250);
        ReportLog(true, e_Important, e_ErrorHandling, "We got a fatal error. Reporting and quitting.");
        ReportCrash(info, static_cast<ucontext_t*>(context));
    }
    DieBySignal(signal);
}

void InstallSignalHandlers()
{
    s_PauseSignal = SIGRTMIN + 4;
    struct sigaction pause
    {
    };
    pause.sa_sigaction = PauseHandler;
    pause.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&pause.sa_mask);
    sigaction(s_PauseSignal, &pause, nullptr);
    struct sigaction fatal
    {
    };
    fatal.sa_sigaction = CrashSignalHandler;
    fatal.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&fatal.sa_mask);
    for (int signal : e_FatalSignals)
        sigaction(signal, &fatal, nullptr);
}

// The alternate signal stack of one thread, released when the thread ends.
struct AltStack
{
    void* m_Memory = nullptr;
    size_t m_Size = 0;
    ~AltStack()
    {
        if (m_Memory == nullptr)
            return;
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        sigaltstack(&disable, nullptr);
        munmap(m_Memory, m_Size);
    }
};
thread_local AltStack t_AltStack;
} // namespace

void PrepareThreadForCrashes()
{
    if (t_AltStack.m_Memory != nullptr)
        return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = e_AltStackSize + page;
    void* memory =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return;
    // The lowest page stays a guard, so an overflow of the handler itself faults instead of writing past it.
    mprotect(memory, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = e_AltStackSize;
    if (sigaltstack(&stack, nullptr) != 0)
    {
        munmap(memory, size);
        return;
    }
    t_AltStack.m_Memory = memory;
    t_AltStack.m_Size = size;
}

void InstallCrashHandlers(const String& userName)
{
    // Symbols are looked up on this machine only: with debuginfod servers named in the environment, libdw
    // would download debug information for every library during a report, holding the reporting thread for
    // minutes and telling a server the operator never chose which binaries run here.
    unsetenv("DEBUGINFOD_URLS");
    SetBugReportUserName(userName);
    RecordReportSettings(userName.c_str());
    PrepareMinidumpSystemInfo();
    std::set_terminate(HandleTerminate);
    PrepareThreadForCrashes();
    InstallSignalHandlers();
    LoadCallstackSupport();
    SetBugReportHandler([](const BugReportRequest& request) { SubmitBugReport(request); });
    s_Installed.store(true);
}

int SubmitBugReport(const BugReportRequest& request)
{
    // One report at a time; a crash takes the buffers over without waiting.
    const uint64_t self = CurrentThreadId();
    uint64_t expected = 0;
    while (!s_ReportOwner.compare_exchange_weak(expected, self))
    {
        // A report asked for while this thread builds one (an assertion inside the reporter) is dropped.
        if (expected == self || s_CrashingThread.load() != 0)
            return 3;
        expected = 0;
        SleepMilliseconds(5);
    }
    RecordReportSettings(nullptr);
    ucontext_t context;
    getcontext(&context);
    DumpRequest dump;
    dump.m_Current = DumpThread{static_cast<uint32_t>(self), &context};
    dump.m_Others = s_DumpThreads;
    dump.m_OtherCount = s_Installed.load() ? PauseOtherThreads() : 0;
    s_ReportPath[0] = '\0';
    WriteDumpFile(dump);
    if (s_Installed.load())
        ResumeOtherThreads();
    LogDumpSaved(false);
    uint32_t frames = 0;
    if (request.m_ThreadId != 0 && request.m_ThreadId != self)
        frames = s_Installed.load() ? CaptureOtherThread(request.m_ThreadId) : 0;
    else
        frames = CaptureStack(s_Capture, nullptr);
    const int result = FinishReport(&request, s_Capture, frames, false);
    s_ReportOwner.store(0);
    return result;
}

void HandleTerminate()
{
    NRV_LOG(e_Important, e_ErrorHandling, "Something called std::terminate()");
    // Not a signal: the heap still works, and the exception's text is the best clue there is.
    if (const std::exception_ptr current = std::current_exception())
    {
        try
        {
            std::rethrow_exception(current);
        }
        catch (const std::exception& error)
        {
            NRV_LOG(e_Important, e_ErrorHandling, "Uncaught exception: %s", error.what());
        }
        catch (...)
        {
            NRV_LOG(e_Important, e_ErrorHandling, "Uncaught exception: %s", "an exception of unknown type");
        }
    }
    if (ClaimCrash())
    {
        ArmCrashBound(SIGABRT);
        // What the logger still holds goes out before the other threads are stopped.
        LogContext::Get().WaitUntilWritten(1000);
        ReportLog(true, e_Important, e_ErrorHandling, "We got a fatal error. Reporting and quitting.");
        ucontext_t context;
        getcontext(&context);
        ReportCrash(nullptr, &context);
    }
    DieBySignal(SIGABRT);
}

void ForceExit(int exitCode)
{
    ThreadSleep(500);
    LogContext::Get().WaitUntilWritten(2000);
    _exit(exitCode);
}

void SetBugReportBounds(uint32_t connectTimeoutMs, uint32_t readTimeoutMs)
{
    SetReportBounds(connectTimeoutMs, readTimeoutMs);
}

void SetBugReportFolder(const String& folder)
{
    SafeCopy(s_FolderOverride, sizeof(s_FolderOverride), folder.c_str());
}

String GetLastMinidumpPath()
{
    return String(s_DumpPath);
}

String GetLastReportPath()
{
    return String(s_ReportPath);
}

void DisableStackCapture()
{
    DisableCallstackSupport();
}

} // namespace nrv
