// The start program at the installation root: runs the server proper with the same arguments, detached from
// the caller (new session, double fork, no terminal, no inherited descriptors), and ends at once.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Files.h"
#include "Layout.h"

namespace
{
// Points standard input and output at /dev/null and the console output at a file in the server's log folder,
// so that a caller reading our output through a pipe does not wait for the server to end.
void DetachStreams(const std::string& root)
{
    int null = open("/dev/null", O_RDWR);
    std::string consolePath = root + standin::kLogsFolder + "console.txt";
    int console = open(consolePath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(console >= 0 ? console : null, STDERR_FILENO);
}

[[noreturn]] void RunServer(const std::string& root, const std::string& server, char** argv, int reportFd)
{
    DetachStreams(root);
    // Keep only the standard streams and the exec report pipe (closed by exec itself).
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != reportFd)
            close(fd);
    signal(SIGHUP, SIG_DFL);
    std::vector<char*> args{const_cast<char*>(server.c_str())};
    for (int i = 1; argv[i] != nullptr; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(server.c_str(), args.data());
    int error = errno;
    ssize_t ignored = write(reportFd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// Waits (bounded) for the exec report: nothing before the pipe closes means the server is running.
int ExecResult(int readFd)
{
    pollfd wait{readFd, POLLIN, 0};
    if (poll(&wait, 1, 5000) <= 0)
        return 0;
    int error = 0;
    return read(readFd, &error, sizeof error) == sizeof error ? error : 0;
}
} // namespace

int main(int, char** argv)
{
    std::string root = standin::WithSlash(standin::ParentFolder(standin::SelfExePath()));
    std::string server = root + standin::kServerBinary;
    if (!standin::IsFile(server))
    {
        std::fprintf(stderr, "The server program is missing: %s\n", server.c_str());
        return 1;
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return 1;
    pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0)
    {
        close(report[0]);
        setsid();
        if (fork() == 0)
            RunServer(root, server, argv, report[1]);
        _exit(0);
    }
    close(report[1]);
    waitpid(child, nullptr, 0);
    int error = ExecResult(report[0]);
    close(report[0]);
    if (error != 0)
    {
        std::fprintf(stderr, "Cannot start %s: %s\n", server.c_str(), std::strerror(error));
        return 1;
    }
    return 0;
}
