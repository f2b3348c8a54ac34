/*
 * Reads the key/value version pairs a shared library exports by loading it in a forked child
 * instead of this process, so its crash, hang or output stays in the child. The child calls the
 * get export, writes each pair as length-prefixed key and value records into a pipe, frees the
 * array with the release export and ends with the end mark. The parent reads with a deadline and a
 * size cap, reaps the child or kills it, and parses the records into the map. Distinct exit codes
 * let the parent log why a child gave no answer.
 */
#include "os/VersionLibrary.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "nrv/Log.h"

namespace os
{

namespace
{

using Clock = std::chrono::steady_clock;

// Record stream from the child: <length><bytes> for key, then value, ...; e_EndMark closes a complete answer.
constexpr uint32_t e_EndMark = 0xFFFFFFFFu;
// Answers beyond 1 MiB are given up as incomplete.
constexpr size_t e_MaxAnswerBytes = 1 << 20;
constexpr int e_ExitNoLibrary = 2;
constexpr int e_ExitNoExport = 3;
constexpr int e_ExitBadArray = 4;

// Child only: any write error ends the child with status 1, which the parent reports as a
// malformed answer.
void WriteAll(int fd, const void* data, size_t size)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0)
    {
        ssize_t done = write(fd, at, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            _exit(1);
        at += done;
        size -= static_cast<size_t>(done);
    }
}

void WriteText(int fd, const char* text)
{
    // Lengths go out in host byte order, and TakeText reads them back the same way, since both
    // ends run on one machine.
    uint32_t length = static_cast<uint32_t>(std::strlen(text));
    WriteAll(fd, &length, sizeof(length));
    WriteAll(fd, text, length);
}

// Runs in the child only: nothing here may return to the caller's code.
[[noreturn]] void AnswerInChild(const std::string& path, int out)
{
    // Standard output is redirected before dlopen, so output the library prints while loading is
    // discarded too.
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
        dup2(null, STDOUT_FILENO); // the library's chatter must not reach the launcher's own output
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        _exit(e_ExitNoLibrary);
    auto get = reinterpret_cast<GetDebugVersionInformationFn>(dlsym(library, e_GetVersionExport));
    auto release = reinterpret_cast<FreeDebugVersionInformationFn>(dlsym(library, e_FreeVersionExport));
    if (get == nullptr || release == nullptr)
        _exit(e_ExitNoExport);
    const DebugVersionPair* pairs = nullptr;
    int count = get(&pairs);
    // A positive count with no array ends with e_ExitBadArray; a count of zero or below sends only
    // the end mark.
    if (count > 0 && pairs == nullptr)
        _exit(e_ExitBadArray);
    for (int i = 0; i < count; ++i)
    {
        if (pairs[i].m_Key == nullptr || pairs[i].m_Value == nullptr)
            continue;
        WriteText(out, pairs[i].m_Key);
        WriteText(out, pairs[i].m_Value);
    }
    // The strings belong to the library, so the array is released only after every pair is
    // written.
    release(pairs);
    WriteAll(out, &e_EndMark, sizeof(e_EndMark));
    // _exit skips atexit handlers and the flushing of stdio buffers copied from the parent.
    _exit(0);
}

// Reads until the child closes the pipe, the answer grows too large or the time is up.
bool ReadAnswer(int fd, Clock::time_point deadline, std::string& answer)
{
    char buffer[4096];
    while (answer.size() <= e_MaxAnswerBytes)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd waitFor{fd, POLLIN, 0};
        // Each wait is limited to the time left before the overall deadline.
        int ready = poll(&waitFor, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        // End of file counts as complete; whether the end mark arrived is left to ParseAnswer.
        if (got <= 0)
            return got == 0;
        answer.append(buffer, static_cast<size_t>(got));
    }
    return false;
}

bool TakeText(std::string_view& rest, std::string& text)
{
    uint32_t length = 0;
    if (rest.size() < sizeof(length))
        return false;
    std::memcpy(&length, rest.data(), sizeof(length));
    // Meeting the end mark where a length belongs, or a length past the data, fails; the
    // subtraction follows the size check, so it cannot wrap.
    if (length == e_EndMark || rest.size() - sizeof(length) < length)
        return false;
    text.assign(rest.substr(sizeof(length), length));
    rest.remove_prefix(sizeof(length) + length);
    return true;
}

bool ParseAnswer(std::string_view rest, std::map<std::string, std::string>& pairs)
{
    static constexpr std::string_view s_End("\xFF\xFF\xFF\xFF", 4);
    // Loops until exactly the closing mark remains, so an empty answer or bytes after the mark
    // fail; duplicate keys keep the last value.
    while (rest != s_End)
    {
        std::string key, value;
        if (!TakeText(rest, key) || !TakeText(rest, value))
            return false;
        pairs[key] = value;
    }
    return true;
}

// Collects the child, killing it when it has not ended by the deadline. True when it exited with 0.
bool Reap(pid_t pid, Clock::time_point deadline, int& status)
{
    while (true)
    {
        // Polled with WNOHANG every 2 ms, so the deadline can be enforced.
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (got < 0 && errno != EINTR)
            return false;
        if (Clock::now() >= deadline)
        {
            // Past the deadline the child is killed and then waited for, so it leaves no zombie.
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {
            }
            return false;
        }
        usleep(2000);
    }
}

const char* FailureText(bool complete, int status)
{
    if (!complete)
        return "no complete answer in time";
    if (WIFSIGNALED(status))
        return "the library crashed";
    if (WIFEXITED(status) && WEXITSTATUS(status) == e_ExitNoLibrary)
        return "it cannot be loaded";
    if (WIFEXITED(status) && WEXITSTATUS(status) == e_ExitNoExport)
        return "the version exports are missing";
    if (WIFEXITED(status) && WEXITSTATUS(status) == e_ExitBadArray)
        return "no array of pairs was given";
    return "the answer was malformed";
}

} // namespace

bool ReadVersionLibrary(const std::string& path, std::map<std::string, std::string>& pairs,
                        uint32_t timeoutMs)
{
    pairs.clear();
    // Without read access no child is forked.
    if (access(path.c_str(), R_OK) != 0)
        return false;
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe ends out of programs this process starts.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    // Taken before the fork, so one deadline covers reading and reaping; a timeout of 0 gives up
    // at once.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pid_t pid = fork();
    if (pid == 0)
    {
        close(pipeFds[0]);
        AnswerInChild(path, pipeFds[1]);
    }
    // The parent closes its write end so that read sees end of file once the child exits;
    // otherwise ReadAnswer would wait out the deadline.
    close(pipeFds[1]);
    if (pid < 0)
    {
        close(pipeFds[0]);
        NRV_LOG(nrv::e_DataError, nrv::e_Core, "Cannot fork to read %s: %s", path.c_str(),
                std::strerror(errno));
        return false;
    }
    std::string answer;
    bool complete = ReadAnswer(pipeFds[0], deadline, answer);
    close(pipeFds[0]);
    int status = 0;
    // An incomplete answer sets the deadline to now, so a child still running is killed without
    // further waiting.
    bool exited = Reap(pid, complete ? deadline : Clock::now(), status);
    if (!complete || !exited || !ParseAnswer(answer, pairs))
    {
        // Cleared so that a partial parse leaves no pairs behind.
        pairs.clear();
        // Repeats once a second while the version is unknown, hence the low level.
        NRV_LOG(nrv::e_Info1, nrv::e_Core, "Cannot read the version of %s: %s", path.c_str(),
                FailureText(complete, status));
        return false;
    }
    return true;
}

} // namespace os
