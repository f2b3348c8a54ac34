/*
 * Runs `tovrin ctl` on the client side: it joins the words after "ctl" into one request line,
 * connects to the control socket in the base folder, checks who listens there, sends the line and
 * reads until the launcher closes the connection. Progress lines are taken off the front of the
 * bytes as they arrive, and each one restarts the wait. The rest is decoded as an "OK" or "ERROR"
 * answer and printed. The calls run in a fixed order: Connect, IsTrustedPeer, SendAll, ReceiveAll.
 * Each outcome maps to exit code 0, 1 or 2.
 */
#include "ControlClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <functional>
#include <vector>

#include "ControlAll.h"
#include "ControlChannel.h"
#include "ControlProtocol.h"
#include "Tovrin.h"
#include "nrv/StringUtils.h"

namespace
{

// Silence this long means the launcher is stopped or hung: it answers within about a second, and long work
// sends progress lines meanwhile.
constexpr int c_AnswerTimeoutMs = 120000;
// Also bounds the whole send of the request line in SendControlRequest.
constexpr int c_ConnectTimeoutMs = 5000;
// Reading stops once this many bytes have been gathered, so a flooding peer cannot grow the buffer
// without end.
constexpr size_t c_MaxAnswerBytes = 1 << 20;

constexpr const char* c_Usage =
    "Usage: tovrin ctl [-basefolder DIR] COMMAND [ARGS]\n"
    "       tovrin ctl --all [PARENT] status [--json]   every installation under PARENT (/var/lib/tovrin)\n"
    "Commands:\n"
    "  status [--json]   what the status bar shows: state, restart, uptime, memory, version, pid\n"
    "  start             start the game server\n"
    "  stop              stop the game server (or cancel a start under way)\n"
    "  restart           restart the running game server\n"
    "  broadcast TEXT    send TEXT to all players through RCon\n"
    "  backup            back up the server's files now (only while it is stopped)\n"
    "  reload            read the INI files again\n"
    "  notify-test       send a test message to every hook; a line per hook, beginning with its name\n"
    "  check-updates     check for updates of the server and its mods now (exit 1 when it got no answer)\n"
    "Exit codes: 0 done, 1 refused or failed, 2 no launcher runs for this installation\n";

using Clock = std::chrono::steady_clock;

// Clamped to 0, because a negative poll timeout would wait forever once the deadline has passed; 0
// makes poll return at once.
int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A missing socket file, nothing accepting on it, or a path part that is not a folder all mean no
// launcher runs; these give exit code 2 and any other error gives 1.
bool IsNoListener(int error)
{
    return error == ENOENT || error == ECONNREFUSED || error == ENOTDIR;
}

// Connects, retrying while the launcher's queue is full. -1 with the exit code set on failure.
int Connect(const std::string& folder, ControlClientExit& code, std::string& error)
{
    sockaddr_un address{};
    socklen_t length = 0;
    int folderFd = -1;
    // The plain path is tried first with no descriptor; the folder is opened as O_PATH only when
    // the path is too long for sun_path and must be reached through /proc/self/fd.
    if (!MakeControlAddress(folder, -1, c_ControlSocketName, address, length))
    {
        folderFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
        {
            const int openError = errno;
            code = IsNoListener(openError) ? e_ControlNoLauncher : e_ControlRefused;
            error = "Cannot open " + folder + ": " + std::strerror(openError);
            return -1;
        }
        MakeControlAddress(folder, folderFd, c_ControlSocketName, address, length);
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(c_ConnectTimeoutMs);
    int fd = -1;
    int connectError = 0;
    while (true)
    {
        // A fresh non-blocking socket is made on each try, because a failed connect leaves its
        // socket unusable. Being non-blocking, a full listen queue fails at once with EAGAIN
        // instead of waiting.
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0)
        {
            connectError = fd < 0 ? errno : 0;
            break;
        }
        connectError = errno;
        close(fd);
        fd = -1;
        // Only a full queue is retried, every 50 ms until the 5 s deadline; any other error ends
        // the attempt at once.
        if (connectError != EAGAIN || MillisecondsLeft(deadline) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The folder descriptor is needed only while connecting through /proc/self/fd; once connected
    // or failed it is closed.
    if (folderFd >= 0)
        close(folderFd);
    if (fd >= 0)
        return fd;
    code = IsNoListener(connectError) ? e_ControlNoLauncher : e_ControlRefused;
    error = connectError == EAGAIN
                ? std::string("The launcher is too busy to take the request")
                : "Cannot connect to " + folder + c_ControlSocketName + ": " + std::strerror(connectError);
    return -1;
}

bool SendAll(int fd, const std::string& bytes, Clock::time_point deadline)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, where a SIGPIPE would otherwise
        // end the client.
        const ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count > 0)
        {
            sent += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // The socket is non-blocking, so a full send buffer gives EAGAIN; the loop waits for room
        // until the deadline, and a timeout or poll error gives up.
        if (count < 0 && errno == EAGAIN)
        {
            pollfd waiter{fd, POLLOUT, 0};
            if (poll(&waiter, 1, MillisecondsLeft(deadline)) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

// Takes the progress lines at the start of the bytes; true when there was one.
bool TakeProgress(std::string& bytes, const std::function<void(const std::string&)>& onProgress)
{
    bool taken = false;
    // With bytes "PROGRESS Backing up\nOK\n…", onProgress gets "Backing up" and bytes become
    // "OK\n…". A progress line whose newline has not arrived yet is kept until the next read
    // completes it.
    const size_t prefix = std::strlen(c_ControlProgress);
    for (size_t end;
         bytes.compare(0, prefix, c_ControlProgress) == 0 && (end = bytes.find('\n')) != bytes.npos;)
    {
        if (onProgress)
            onProgress(bytes.substr(prefix, end - prefix));
        bytes.erase(0, end + 1);
        taken = true;
    }
    return taken;
}

// Reads until the launcher closes the connection; each progress line gives it another wait. False on a
// timeout or an error.
bool ReceiveAll(int fd, std::string& bytes, int waitMs,
                const std::function<void(const std::string&)>& onProgress)
{
    char buffer[4096];
    auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (bytes.size() < c_MaxAnswerBytes)
    {
        if (TakeProgress(bytes, onProgress))
            deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        pollfd waiter{fd, POLLIN, 0};
        const int ready = poll(&waiter, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        // A timeout (0) or a poll error fails the wait.
        if (ready <= 0)
            return false;
        const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
        // The launcher closes after writing its answer, so an orderly end of stream means the
        // answer is complete.
        if (count == 0)
            break;
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count < 0)
        {
            TakeProgress(bytes, onProgress);
            return !bytes.empty(); // a reset after the whole answer still leaves the answer
        }
        bytes.append(buffer, static_cast<size_t>(count));
    }
    TakeProgress(bytes, onProgress);
    return true;
}

// Whoever can write the base folder can put a socket of their own in the launcher's place: the request goes
// only to a launcher run by the folder's owner, by the caller or by root.
bool IsTrustedPeer(int fd, const std::string& folder, std::string& error)
{
    // SO_PEERCRED gives the uid and pid of the process that serves the socket, checked before any
    // request byte is sent.
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    {
        error = std::string("Cannot tell who listens on the control socket: ") + std::strerror(errno);
        return false;
    }
    struct stat info
    {
    };
    // If stat fails, only the folder-owner case is lost; root and this user are still accepted.
    if (peer.uid == 0 || peer.uid == geteuid() ||
        (stat(folder.c_str(), &info) == 0 && peer.uid == info.st_uid))
        return true;
    error = "The control socket in " + folder + " is served by uid " + std::to_string(peer.uid) + " (pid " +
            std::to_string(peer.pid) +
            "), neither the base folder's owner, this user nor root: the request was not sent";
    return false;
}

} // namespace

ControlClientExit SendControlRequest(const std::string& baseFolder, const std::string& line,
                                     int answerTimeoutMs, std::string& answer, std::string& error,
                                     const std::function<void(const std::string&)>& onProgress)
{
    ControlClientExit code = e_ControlDone;
    // Connect sets code only when it fails, so it stays e_ControlDone on success.
    const int fd = Connect(baseFolder, code, error);
    if (fd < 0)
        return code;
    if (!IsTrustedPeer(fd, baseFolder, error))
    {
        close(fd);
        return e_ControlRefused;
    }
    const auto sendDeadline = Clock::now() + std::chrono::milliseconds(c_ConnectTimeoutMs);
    bool ok = false;
    if (SendAll(fd, line + "\n", sendDeadline))
    {
        // answerTimeoutMs bounds each silence, not the total time: a launcher that keeps sending
        // progress lines is waited on as long as it does.
        ok = ReceiveAll(fd, answer, answerTimeoutMs, onProgress);
        if (!ok)
            error = "The launcher did not answer within " + std::to_string(answerTimeoutMs / 1000) +
                    " seconds; a request it had not begun is dropped, not carried out later";
    }
    else
    {
        // A launcher that turns requests away ("busy") may have answered and closed before reading this one.
        ok = ReceiveAll(fd, answer, 1000, onProgress) && !answer.empty();
        if (!ok)
            error = "The launcher did not take the request";
    }
    close(fd);
    // Reaching here means a connection was made, so any failure is exit 1, never 2.
    return ok ? e_ControlDone : e_ControlRefused;
}

int RunControlClient(int argc, char** argv)
{
    String folder = GetDefaultBaseFolder();
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i)
    {
        const std::string word = argv[i];
        // Options are recognized only before the first command word, so "broadcast -h" sends "-h"
        // as text. "--all" hands the remaining words to RunControlAll.
        if (words.empty() && word == "--all")
            return RunControlAll(argc - i - 1, argv + i + 1);
        // A trailing "-basefolder" with no value fails this test and becomes a command word.
        if (words.empty() && word == "-basefolder" && i + 1 < argc)
            folder = nrv::StringUtils::EnsureTrailingSeparator(argv[++i], '/');
        else if (words.empty() && (word == "-h" || word == "--help"))
        {
            std::fputs(c_Usage, stdout);
            return e_ControlDone;
        }
        else
            words.push_back(word);
    }
    if (words.empty())
    {
        std::fputs(c_Usage, stderr);
        // No command word given: usage goes to stderr and the exit code is 1.
        return e_ControlRefused;
    }
    std::string line;
    for (const std::string& word : words)
    {
        // A line break inside a word would split the request into two lines on the wire.
        if (word.find_first_of("\r\n") != std::string::npos)
        {
            std::fputs("tovrin ctl: a request is one line; the words hold a line break\n", stderr);
            return e_ControlRefused;
        }
        // Words are joined by single spaces: argv {"broadcast", "Hello all"} gives "broadcast
        // Hello all".
        line += (line.empty() ? "" : " ") + word;
    }
    folder = CanonicalFolder(folder);

    std::string bytes;
    std::string error;
    // Long work (a backup) says every few seconds that it goes on; the client waits as long as it does.
    const auto progress = [](const std::string& text)
    {
        // Progress goes to stderr, so stdout holds only the final answer's text.
        std::fprintf(stderr, "%s\n", EscapeControlCharacters(text).c_str());
        std::fflush(stderr);
    };
    const ControlClientExit code =
        SendControlRequest(folder, line, c_AnswerTimeoutMs, bytes, error, progress);
    if (code == e_ControlNoLauncher)
    {
        std::fprintf(stderr, "No launcher runs for the installation in %s\n", folder.c_str());
        return code;
    }
    ControlAnswer answer;
    // Every failing path of SendControlRequest sets error, so an empty error here means the bytes
    // arrived but did not decode.
    if (code != e_ControlDone || !DecodeControlAnswer(bytes, answer))
    {
        std::fprintf(stderr, "tovrin ctl: %s\n",
                     error.empty() ? "the launcher's answer is garbled"
                                   : EscapeControlCharacters(error).c_str());
        return e_ControlRefused;
    }
    // An "OK" answer's text goes to stdout with exit 0; an "ERROR" answer's text goes to stderr
    // with exit 1.
    std::fputs(EscapeControlCharacters(answer.m_Text).c_str(), answer.m_Ok ? stdout : stderr);
    return answer.m_Ok ? e_ControlDone : e_ControlRefused;
}
