#include "ExecSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace os::detail
{

namespace
{

enum ReportStage : int32_t
{
    e_StagePid = 1,
    e_StageFork = 2,
    e_StageStreams = 3,
    e_StageFolder = 4,
    e_StageExec = 5,
};

struct ReportMessage
{
    int32_t m_Stage;
    int32_t m_Value;
};

constexpr int e_ReportTimeoutMs = 5000;

// Keeps every descriptor the child needs above the standard three, so that placing the streams cannot
// overwrite one of them.
int MoveAboveStandard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

const char* StageText(int32_t stage)
{
    switch (stage)
    {
    case e_StageFork:
        return "fork";
    case e_StageStreams:
        return "redirect the output of";
    case e_StageFolder:
        return "change to working folder";
    default:
        return "execute";
    }
}

} // namespace

std::string FindInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size())
    {
        size_t end = folders.find(':', start);
        std::string folder =
            folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        struct stat info
        {
        };
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

ExecPlan::~ExecPlan()
{
    CloseFd(m_NullFd);
    CloseFd(m_OutputFd);
    CloseFd(m_ReportRead);
    CloseFd(m_ReportWrite);
    CloseFd(m_TerminalFd);
    CloseFd(m_ProgramTerminalFd);
}

bool ExecPlan::Prepare(const std::vector<std::string>& argv, const SpawnOptions& options, SpawnResult& result)
{
    auto fail = [&](int error, const std::string& what)
    {
        result.m_Error = error;
        result.m_Message = what + ": " + std::strerror(error);
        return false;
    };
    if (argv.empty() || argv[0].empty())
        return fail(EINVAL, "No program given");
    m_Program = argv[0].find('/') == std::string::npos ? FindInPath(argv[0]) : argv[0];
    if (m_Program.empty())
        return fail(ENOENT, "Cannot find " + argv[0] + " in PATH");
    m_Args = argv;
    for (std::string& arg : m_Args)
        m_Argv.push_back(arg.data());
    m_Argv.push_back(nullptr);
    m_WorkingFolder = options.m_WorkingFolder;
    m_OutputLimit = options.m_OutputLimit;
    m_OutputCutNote = options.m_OutputCutNote;
    if (!options.m_Environment.empty())
        BuildEnvironment(options.m_Environment);

    m_NullFd = MoveAboveStandard(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (m_NullFd < 0)
        return fail(errno, "Cannot open /dev/null");
    if (!options.m_OutputFile.empty())
    {
        // Non-blocking open so that a FIFO without a reader fails instead of hanging the caller.
        m_OutputFd =
            MoveAboveStandard(open(options.m_OutputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0644));
        if (m_OutputFd < 0)
            return fail(errno, "Cannot open " + options.m_OutputFile);
        fcntl(m_OutputFd, F_SETFL, fcntl(m_OutputFd, F_GETFL) & ~O_NONBLOCK);
    }
    if (options.m_PseudoTerminal && HasOutputRelay() && !OpenTerminal())
        return fail(errno, "Cannot open a pseudo-terminal");
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return fail(errno, "Cannot create a pipe");
    m_ReportRead = MoveAboveStandard(pipeFds[0]);
    m_ReportWrite = MoveAboveStandard(pipeFds[1]);
    if (m_ReportRead < 0 || m_ReportWrite < 0)
        return fail(EMFILE, "Cannot create a pipe");
    return true;
}

// Opened before the fork: naming the terminal's other side is not safe in a forked child. The terminal passes
// the program's bytes unchanged (no CR before each line end).
bool ExecPlan::OpenTerminal()
{
    m_TerminalFd = MoveAboveStandard(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char name[128] = {};
    if (m_TerminalFd < 0 || grantpt(m_TerminalFd) != 0 || unlockpt(m_TerminalFd) != 0 ||
        ptsname_r(m_TerminalFd, name, sizeof(name)) != 0)
        return false;
    m_ProgramTerminalFd = MoveAboveStandard(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (m_ProgramTerminalFd < 0)
        return false;
    termios modes{};
    if (tcgetattr(m_ProgramTerminalFd, &modes) == 0)
    {
        modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(m_ProgramTerminalFd, TCSANOW, &modes);
    }
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 250;
    ioctl(m_ProgramTerminalFd, TIOCSWINSZ, &size);
    return true;
}

// The child may not allocate after the fork, so the whole environment is built here.
void ExecPlan::BuildEnvironment(const std::vector<std::string>& settings)
{
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string inherited = *entry;
        bool replaced = false;
        for (const std::string& setting : settings)
            replaced = replaced || nameOf(setting) == nameOf(inherited);
        if (!replaced)
            m_Environment.push_back(inherited);
    }
    m_Environment.insert(m_Environment.end(), settings.begin(), settings.end());
    for (std::string& entry : m_Environment)
        m_Envp.push_back(entry.data());
    m_Envp.push_back(nullptr);
}

void ExecPlan::Report(int stage, int value) const
{
    ReportMessage message{stage, value};
    // Eight bytes are written in one piece on a pipe; nothing to retry but an interruption.
    while (write(m_ReportWrite, &message, sizeof(message)) < 0 && errno == EINTR)
    {
    }
}

void ExecPlan::ReportPid(pid_t pid) const
{
    Report(e_StagePid, pid);
}

void ExecPlan::ReportForkFailure(int error) const
{
    Report(e_StageFork, error);
}

void ExecPlan::ExecInChild(int outputFd) const
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals stay ignored across exec; the program must start with the defaults.
    struct sigaction defaults
    {
    };
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &defaults, nullptr);

    const int output = outputFd >= 0 ? outputFd : m_OutputFd >= 0 ? m_OutputFd : m_NullFd;
    if (dup2(m_NullFd, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
        dup2(output, STDERR_FILENO) < 0)
    {
        Report(e_StageStreams, errno);
        _exit(127);
    }
    // Descriptors the caller forgot to mark close-on-exec (sockets, lock files) must not leak into the
    // program.
    if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0)
    {
        for (int fd = 3; fd < 4096; ++fd)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (!m_WorkingFolder.empty() && chdir(m_WorkingFolder.c_str()) != 0)
    {
        Report(e_StageFolder, errno);
        _exit(127);
    }
    execve(m_Program.c_str(), m_Argv.data(), m_Envp.empty() ? environ : m_Envp.data());
    Report(e_StageExec, errno);
    _exit(127);
}

void ExecPlan::RelayInChild() const
{
    // Like the program, the relay starts from the default signal actions; unlike it, a close request to the
    // session leaves it running until the program has gone, so no output is lost and no write fails.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &action, nullptr);
    action.sa_handler = SIG_IGN;
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
        sigaction(signal, &action, nullptr);

    int pipeFds[2] = {m_TerminalFd, m_ProgramTerminalFd};
    if (m_TerminalFd < 0 && pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        Report(e_StageStreams, errno);
        _exit(127);
    }
    const pid_t program = fork();
    if (program == 0)
    {
        close(pipeFds[0]);
        ExecInChild(pipeFds[1]);
    }
    if (program < 0)
    {
        Report(e_StageFork, errno);
        _exit(127);
    }
    // The caller's wait for the reports ends with the program's exec; the relay keeps only its two ends.
    if (dup2(pipeFds[0], STDIN_FILENO) < 0 || dup2(m_OutputFd, STDOUT_FILENO) < 0 ||
        dup2(m_NullFd, STDERR_FILENO) < 0)
        _exit(127);
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
    {
        for (int fd = 3; fd < 4096; ++fd)
            close(fd);
    }
    prctl(PR_SET_NAME, "output relay", 0, 0, 0);

    auto writeAll = [](const char* data, size_t size)
    {
        while (size > 0)
        {
            const ssize_t written = write(STDOUT_FILENO, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            size -= static_cast<size_t>(written);
        }
        return true;
    };
    static char buffer[65536];
    uint64_t kept = 0;
    bool cut = false;
    bool writable = true; // a full disk ends the writing, never the draining
    bool ended = false;
    int status = 0;
    for (;;)
    {
        pollfd waitFor{STDIN_FILENO, POLLIN, 0};
        // Once the program has ended, what is left in the pipe is drained without waiting: something the
        // program started may hold the pipe open for ever.
        const int ready = poll(&waitFor, 1, ended ? 0 : 250);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (ready == 0)
        {
            if (ended)
                break;
            const pid_t got = waitpid(program, &status, WNOHANG);
            ended = got == program || (got < 0 && errno != EINTR);
            continue;
        }
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // every writer has closed its end
        if (cut || !writable)
            continue;
        const uint64_t room = m_OutputLimit - kept;
        const size_t take =
            static_cast<uint64_t>(got) < room ? static_cast<size_t>(got) : static_cast<size_t>(room);
        writable = take == 0 || writeAll(buffer, take);
        kept += take;
        if (take < static_cast<size_t>(got))
        {
            cut = true;
            writable = writable && writeAll(m_OutputCutNote.data(), m_OutputCutNote.size());
        }
    }
    if (!ended)
    {
        while (waitpid(program, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127);
}

bool ExecPlan::CollectReports(SpawnResult& result, pid_t* reportedPid)
{
    CloseFd(m_ReportWrite);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(e_ReportTimeoutMs);
    ReportMessage message{};
    bool failed = false;
    while (true)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd waitFor{m_ReportRead, POLLIN, 0};
        int ready = poll(&waitFor, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break; // still between fork and exec after the bound: take it as started
        ssize_t got = read(m_ReportRead, &message, sizeof(message));
        if (got < 0 && errno == EINTR)
            continue;
        if (got != static_cast<ssize_t>(sizeof(message)))
            break; // end of the pipe: exec has happened or the child is gone
        if (message.m_Stage == e_StagePid)
        {
            if (reportedPid != nullptr)
                *reportedPid = message.m_Value;
            continue;
        }
        failed = true;
        result.m_Error = message.m_Value;
        const std::string& subject = message.m_Stage == e_StageFolder ? m_WorkingFolder : m_Program;
        result.m_Message = std::string("Cannot ") + StageText(message.m_Stage) + " " + subject + ": " +
                           std::strerror(message.m_Value);
    }
    return !failed;
}

} // namespace os::detail
