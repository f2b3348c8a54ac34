/*
 * Process, file and port helpers for tests that run programs as real processes. Spawn starts a
 * child through posix_spawn with standard input from /dev/null and standard output to a file or
 * /dev/null. WaitForExit polls waitpid without blocking until a deadline, and RunToEnd and
 * KillAndReap build on it so no wait is unbounded. WaitUntil is the polling loop behind
 * FindProcessByExe and WaitForText. The port helpers bind a throwaway socket and close it at once,
 * so a port they report was only free at that moment.
 */
#include "StandinSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace standin::test
{
using Clock = std::chrono::steady_clock;

std::string MakeTempFolder()
{
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/standin-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    // Empty on failure; otherwise a trailing slash, so callers append names directly.
    return made ? std::string(made) + "/" : std::string();
}

void RemoveTree(const std::string& path)
{
    std::error_code error;
    // Only paths under the prefix MakeTempFolder uses are removed, and any other path, empty
    // included, is ignored. Errors land in error, so remove_all does not throw.
    if (path.rfind("/tmp/standin-test-", 0) == 0)
        std::filesystem::remove_all(path, error);
}

std::string ReadText(const std::string& path)
{
    // A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text)
{
    // Missing parent folders are created first, so a test can write into a tree the program under
    // test has not made yet.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& outputFile)
{
    std::vector<char*> argv;
    // The pointers borrow args' storage, which only has to live through the posix_spawn call.
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The child gets this process's whole environment, with the extra entries appended after the
    // inherited ones.
    for (char** entry = environ; *entry != nullptr; ++entry)
        envp.push_back(*entry);
    for (const auto& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Standard output is truncated on each run and created with mode 0644; standard error is
    // inherited.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                     outputFile.empty() ? "/dev/null" : outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // argv[0] is the executable's path, with no PATH search. Any spawn failure becomes -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

static bool IsGone(pid_t pid)
{
    // The state letter follows ") " after the command name. rfind is used because the name can
    // itself contain ')'. Example: "123 (srv) Z 1" puts close at 9 and 'Z' at 11. A missing stat
    // file or a zombie counts as gone.
    std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

bool WaitForExit(pid_t pid, int timeoutMs, int* status)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        int local = 0;
        pid_t result = waitpid(pid, &local, WNOHANG);
        if (result == pid)
        {
            if (status)
                *status = local;
            return true;
        }
        // waitpid reports ECHILD for a process that is not this one's child. Then /proc decides,
        // and status is left untouched.
        if (result < 0 && errno == ECHILD && IsGone(pid))
            return true;
        if (Clock::now() >= deadline)
            return false;
        // The deadline is checked after each poll, so a timeout of 0 still polls once.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& outputFile)
{
    pid_t pid = Spawn(args, env, outputFile);
    int status = 0;
    // A failed spawn returns -1, the same value as a run that had to be killed.
    if (pid <= 0)
        return -1;
    if (WaitForExit(pid, kWaitMs, &status))
        return status;
    // A run past kWaitMs is killed and reaped, so it leaves no zombie behind.
    KillAndReap(pid);
    return -1;
}

void KillAndReap(pid_t pid)
{
    if (pid <= 0)
        return;
    // SIGKILL cannot be caught. The following wait is bounded by kWaitMs and its result is
    // ignored.
    kill(pid, SIGKILL);
    WaitForExit(pid, kWaitMs);
}

void AdoptOrphans()
{
    // Orphaned descendants are reparented to this process, so WaitForExit can see them end.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

pid_t FindProcessByExe(const std::string& exePath, int timeoutMs)
{
    pid_t found = 0;
    WaitUntil(
        [&]
        {
            // Each pass scans all of /proc. Entries without a readable exe link set error and are
            // skipped. The link is compared exactly with exePath, and the first match wins; the
            // result is 0 when nothing matches before the timeout.
            for (const auto& entry : std::filesystem::directory_iterator("/proc"))
            {
                std::error_code error;
                auto target = std::filesystem::read_symlink(entry.path() / "exe", error);
                if (!error && target == exePath)
                {
                    found = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline, so a condition that turns true late still
    // counts. It is polled every 10 ms.
    while (!condition())
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool WaitForText(const std::string& path, const std::string& text, int timeoutMs)
{
    // The whole file is read again on each poll.
    return WaitUntil([&] { return Contains(ReadText(path), text); }, timeoutMs);
}

static int BindError(int type, int port, bool anyAddress, int* boundPort = nullptr)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 lets the kernel choose a port, which getsockname then reads back.
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    // errno is taken straight after bind, before close can change it.
    int error = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 ? 0 : errno;
    socklen_t length = sizeof local;
    if (boundPort && error == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        *boundPort = ntohs(local.sin_port);
    // The socket is always closed, so the port is only probed, not held.
    close(fd);
    return error;
}

int UdpBindError(int port, bool anyAddress)
{
    return BindError(SOCK_DGRAM, port, anyAddress);
}

int FreeUdpPort()
{
    int port = 0;
    // The port stays 0 when the bind fails.
    BindError(SOCK_DGRAM, 0, false, &port);
    return port;
}

int FreeUdpPortPair()
{
    // There are up to 50 tries. The check port < 65535 keeps port + 1 in range, and only port + 1
    // is bound a second time, on loopback. The result is 0 when every try fails.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        int port = FreeUdpPort();
        if (port > 0 && port < 65535 && UdpBindError(port + 1) == 0)
            return port;
    }
    return 0;
}

int FreeTcpPort()
{
    int port = 0;
    BindError(SOCK_STREAM, 0, false, &port);
    return port;
}
} // namespace standin::test
