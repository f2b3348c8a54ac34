/*
 * Helpers for the frame tests: an appender collecting log lines, a scope attaching it to the
 * global log context, a temporary folder, UTC timestamp building, file reading, folder listing,
 * and RunChild, which starts a program and captures its output. ScopedCapture waits for the logger
 * to finish writing before attaching, reading and detaching, so a capture holds the lines logged
 * during its lifetime. RunChild forks, routes the child's stdout and stderr through two pipes,
 * drains both with poll until they close or a deadline passes, kills the child on timeout and
 * records its exit code or signal.
 */
#include "FrameTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "nrv/Paths.h"

// The process environment, read to pass the parent's variables on to the child.
extern char** environ;

namespace frametest
{

std::atomic<uint64_t> FakeClock::s_Value{0};

void CaptureAppender::Write(const nrv::LogEntry&, const std::string& line, const nrv::LogContext&)
{
    // Lines are appended and copied under the same mutex, so a reader gets a consistent snapshot.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Lines.push_back(line);
}

std::vector<std::string> CaptureAppender::Lines() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Returns a copy so callers keep using it after the lock is released.
    return m_Lines;
}

std::vector<std::string> CaptureAppender::Matching(const std::string& text) const
{
    std::vector<std::string> found;
    for (const std::string& line : Lines())
    {
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    }
    return found;
}

ScopedCapture::ScopedCapture()
{
    auto appender = std::make_unique<CaptureAppender>();
    // The raw pointer is kept before ownership moves to the log context, so the scope can still
    // read and later remove the appender.
    m_Appender = appender.get();
    // Waiting first keeps lines logged before this scope out of the capture.
    nrv::LogContext::Get().WaitUntilWritten();
    nrv::LogContext::Get().AddAppender(std::move(appender));
}

ScopedCapture::~ScopedCapture()
{
    // Waiting before removal lets lines logged inside the scope still reach the appender.
    nrv::LogContext::Get().WaitUntilWritten();
    nrv::LogContext::Get().RemoveAppender(m_Appender);
}

std::vector<std::string> ScopedCapture::Lines() const
{
    nrv::LogContext::Get().WaitUntilWritten();
    return m_Appender->Lines();
}

std::vector<std::string> ScopedCapture::Matching(const std::string& text) const
{
    nrv::LogContext::Get().WaitUntilWritten();
    return m_Appender->Matching(text);
}

TempFolder::TempFolder(bool inMemory)
{
    const char* base = std::getenv("TMPDIR");
    if (base == nullptr || base[0] == '\0')
        base = "/tmp";
    // /dev/shm is used only when asked for and writable; otherwise TMPDIR or /tmp.
    if (inMemory && access("/dev/shm", W_OK) == 0)
        base = "/dev/shm";
    std::string pattern = std::string(base) + "/frame-test-XXXXXX";
    // On failure m_Path stays empty and the destructor deletes nothing.
    if (mkdtemp(pattern.data()) != nullptr)
        m_Path = pattern;
}

TempFolder::~TempFolder()
{
    if (!m_Path.empty())
        nrv::DeleteDirectoryTree(m_Path);
}

nrv::Timestamp MakeUtc(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the fields as UTC, unlike mktime; year and month are converted from calendar
    // numbers, e.g. year 2000 and month 10 become tm_year 100 and tm_mon 9.
    return nrv::Timestamp::FromUnixSeconds(timegm(&parts)) + nrv::TimeSpan::FromMilliseconds(millisecond);
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> ListFolder(const std::string& path)
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list.
    if (DIR* folder = opendir(path.c_str()))
    {
        while (dirent* entry = readdir(folder))
        {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        }
        closedir(folder);
    }
    // readdir order is unspecified, so names are sorted for stable comparison.
    std::sort(names.begin(), names.end());
    return names;
}

namespace
{
std::vector<std::string> MergeEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> merged(extra);
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text(*entry);
        // name keeps the '=' so the prefix check matches whole variable names only: PATH= does not
        // match PATHEXT=x. Entries in extra win over inherited ones.
        const std::string name = text.substr(0, text.find('=') + 1);
        const bool overridden = std::any_of(extra.begin(), extra.end(),
                                            [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        if (!overridden)
            merged.push_back(text);
    }
    return merged;
}

// The pointers point into texts, which must outlive them and not be resized; the list ends with
// the null entry execve needs.
std::vector<char*> MakeVector(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Reads both pipes until they close or the deadline passes; false on timeout.
bool CollectOutput(int outFd, int errFd, ChildResult& result, int timeoutMs)
{
    // One deadline covers the whole read, so the time left shrinks on each round.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.m_Out, &result.m_Err};
    int open = 2;
    while (open > 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A timeout or poll error closes any pipe still open and reports failure.
        if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0)
        {
            for (pollfd& fd : fds)
            {
                if (fd.fd >= 0)
                    close(fd.fd);
            }
            return false;
        }
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            // Each ready pipe is read once per round, up to 4096 bytes; end of file or an error
            // closes that pipe and counts it as done.
            const ssize_t count = read(fds[i].fd, buffer, sizeof(buffer));
            if (count > 0)
                sinks[i]->append(buffer, static_cast<size_t>(count));
            else
            {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}
} // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment, int timeoutMs)
{
    ChildResult result;
    int outPipe[2];
    int errPipe[2];
    // If a pipe cannot be created, the default result returns with no child started.
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        return result;
    std::vector<std::string> argTexts(args);
    // Argument and environment arrays are built before fork so the child only redirects and calls
    // execve.
    std::vector<std::string> envTexts = MergeEnvironment(environment);
    std::vector<char*> argv = MakeVector(argTexts);
    std::vector<char*> envp = MakeVector(envTexts);

    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(errPipe[0]);
        execve(program.c_str(), argv.data(), envp.data());
        // 127 is the exit code when execve fails; _exit skips the parent's exit handlers and
        // stream flushing.
        _exit(127);
    }
    // The parent closes its write ends so each pipe reports end of file once the child closes its
    // own.
    close(outPipe[1]);
    close(errPipe[1]);
    if (!CollectOutput(outPipe[0], errPipe[0], result, timeoutMs))
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // m_ExitCode is set on a normal exit and m_Signal when a signal ended the child.
    if (WIFEXITED(status))
        result.m_ExitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.m_Signal = WTERMSIG(status);
    return result;
}

} // namespace frametest
