/*
 * Serves a launcher's Unix-domain control socket without blocking, from the owner's loop. Open
 * binds under a temporary name, restricts it to the owner and listens before renaming it into
 * place. It records the device and inode so Close removes only that socket. Each Serve call
 * accepts new connections, refusing other users and extras beyond the limit, then advances every
 * connection. A connection reads one line and calls the handler. Its answer is sent at once, or a
 * deferred m_Later is polled with progress lines until it yields. Writes are flushed under
 * deadlines. BusyScope covers long work on the owner's thread with a helper thread that refuses
 * newcomers and sends progress to the current request. The wire answer is "OK" or "ERROR" on one
 * line, then text.
 */
#include "ControlChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "nrv/Log.h"

namespace
{

// Capping accepts keeps one Serve call bounded when many clients connect at once.
constexpr size_t c_MaxAcceptsPerServe = 32;
constexpr int c_Backlog = 16;

std::string WithoutTrailingSlash(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string ErrorText(int error)
{
    return std::strerror(error);
}

void CloseFd(int& fd)
{
    // The descriptor is set to -1 so a later CloseFd on it does nothing.
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// A best-effort answer to a peer that is dropped at once: a full buffer just loses it.
void SendAndForget(int fd, const std::string& bytes)
{
    (void)!send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

} // namespace

std::string EncodeControlAnswer(const ControlAnswer& answer)
{
    // {true, "ready"} encodes as "OK\nready\n"; an empty text gives just "OK\n".
    std::string bytes = answer.m_Ok ? "OK\n" : "ERROR\n";
    bytes += answer.m_Text;
    if (!answer.m_Text.empty() && answer.m_Text.back() != '\n')
        bytes += '\n';
    return bytes;
}

bool DecodeControlAnswer(const std::string& bytes, ControlAnswer& answer)
{
    // Without a line end the status line is incomplete and the bytes are rejected.
    const size_t end = bytes.find('\n');
    if (end == std::string::npos)
        return false;
    const std::string first = bytes.substr(0, end);
    if (first != "OK" && first != "ERROR")
        return false;
    answer.m_Ok = first == "OK";
    // Everything after the first line end is the text, possibly empty.
    answer.m_Text = bytes.substr(end + 1);
    return true;
}

bool MakeControlAddress(const std::string& folder, int folderFd, const std::string& name,
                        sockaddr_un& address, socklen_t& length)
{
    address = {};
    address.sun_family = AF_UNIX;
    std::string path = WithoutTrailingSlash(folder) + "/" + name;
    // sun_path holds only about a hundred bytes, and the terminating NUL must fit as well.
    if (path.size() >= sizeof(address.sun_path))
    {
        if (folderFd < 0)
            return false;
        // The kernel follows the descriptor's link to the folder itself, however long its path is.
        path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
        if (path.size() >= sizeof(address.sun_path))
            return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The length counts the path's terminating NUL.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

ControlChannel::~ControlChannel()
{
    Close();
}

ControlChannel::Result ControlChannel::Open(const std::string& folder, const Limits& limits)
{
    // Reopening first closes any earlier socket and connections.
    Close();
    m_Limits = limits;
    const std::string path = WithoutTrailingSlash(folder) + "/" + c_ControlSocketName;
    // O_NOFOLLOW refuses a folder path whose last component is a link. Later *at calls act through
    // this descriptor, so the folder cannot be swapped by path.
    int folderFd =
        open(WithoutTrailingSlash(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return {false, "Cannot open the folder " + folder + ": " + ErrorText(errno)};
    struct stat existing
    {
    };
    // Only a socket or a link may stand under the name; renameat below replaces it. A regular file
    // or folder there is refused.
    if (fstatat(folderFd, c_ControlSocketName, &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISSOCK(existing.st_mode) && !S_ISLNK(existing.st_mode))
    {
        close(folderFd);
        return {false, path + " exists and is not a socket"};
    }
    // Bound under a private name and given its mode before it appears under the name clients look for.
    const std::string fresh = std::string(c_ControlSocketName) + "." + std::to_string(getpid()) + ".new";
    // A leftover temporary socket from an earlier run is removed so bind does not fail on it.
    unlinkat(folderFd, fresh.c_str(), 0);
    sockaddr_un address{};
    socklen_t length = 0;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    std::string failure;
    if (fd < 0)
        failure = "Cannot create a socket: " + ErrorText(errno);
    else if (!MakeControlAddress(folder, folderFd, fresh, address, length))
        failure = "The path " + path + " is too long for a socket";
    else if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
        failure = "Cannot bind " + path + ": " + ErrorText(errno);
    else if (fchmodat(folderFd, fresh.c_str(), S_IRUSR | S_IWUSR, 0) != 0)
        failure = "Cannot restrict " + path + " to its owner: " + ErrorText(errno);
    else if (listen(fd, c_Backlog) != 0)
        failure = "Cannot listen on " + path + ": " + ErrorText(errno);
    else if (renameat(folderFd, fresh.c_str(), folderFd, c_ControlSocketName) != 0)
        failure = "Cannot put the socket in place as " + path + ": " + ErrorText(errno);
    else if (fstatat(folderFd, c_ControlSocketName, &existing, AT_SYMLINK_NOFOLLOW) != 0)
        failure = "Cannot examine " + path + ": " + ErrorText(errno);
    if (!failure.empty())
    {
        // On any failure the temporary name is removed and every descriptor is closed, leaving the
        // object closed.
        unlinkat(folderFd, fresh.c_str(), 0);
        CloseFd(fd);
        close(folderFd);
        return {false, failure};
    }
    m_Fd = fd;
    m_FolderFd = folderFd;
    m_Path = path;
    m_Device = existing.st_dev;
    m_Inode = existing.st_ino;
    return {true, ""};
}

void ControlChannel::Close()
{
    // Open connections are dropped without an answer.
    for (Connection& connection : m_Connections)
        CloseFd(connection.m_Fd);
    m_Connections.clear();
    if (m_Fd < 0)
        return;
    CloseFd(m_Fd);
    struct stat current
    {
    };
    // Another launcher may hold the folder by now; its socket is not ours to remove.
    if (fstatat(m_FolderFd, c_ControlSocketName, &current, AT_SYMLINK_NOFOLLOW) == 0 &&
        current.st_dev == m_Device && current.st_ino == m_Inode)
        unlinkat(m_FolderFd, c_ControlSocketName, 0);
    CloseFd(m_FolderFd);
    m_Path.clear();
}

void ControlChannel::Serve(const Handler& handler)
{
    // A handler that shows a box may run the window's timers, and so this, again: the outer call goes on.
    if (m_Fd < 0 || m_Serving)
        return;
    m_Serving = true;
    AcceptNew();
    // i advances only when a connection is kept; an erased one lets the next slide into slot i.
    for (size_t i = 0; i < m_Connections.size();)
    {
        if (ServeOne(m_Connections[i], handler))
        {
            ++i;
            continue;
        }
        CloseFd(m_Connections[i].m_Fd);
        m_Connections.erase(m_Connections.begin() + static_cast<std::ptrdiff_t>(i));
    }
    m_Serving = false;
}

void ControlChannel::AcceptNew()
{
    for (size_t accepted = 0; accepted < c_MaxAcceptsPerServe; ++accepted)
    {
        int fd = accept4(m_Fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
        {
            // An interrupted or aborted accept is retried and still counts toward the cap. EAGAIN
            // or any other error ends accepting for this call.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        ucred peer{};
        socklen_t size = sizeof(peer);
        // Without the peer's credentials there is no way to check its user, so the connection is
        // closed unanswered.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        {
            close(fd);
            continue;
        }
        if (peer.uid != geteuid() && peer.uid != 0)
        {
            NRV_LOG(
                nrv::e_DataWarning, nrv::e_Tovrin,
                "Refused a control connection from uid %d (pid %d): only the launcher's own user and root "
                "may control it",
                static_cast<int>(peer.uid), static_cast<int>(peer.pid));
            SendAndForget(fd, EncodeControlAnswer({false, "Access refused: only the launcher's own user and "
                                                          "root may control it"}));
            close(fd);
            continue;
        }
        // The limit counts connections still open, including ones being answered or working.
        if (m_Connections.size() >= m_Limits.m_MaxConnections)
        {
            SendAndForget(fd, EncodeControlAnswer({false, "The launcher is busy with other requests"}));
            close(fd);
            continue;
        }
        Connection connection;
        connection.m_Fd = fd;
        connection.m_Uid = peer.uid;
        connection.m_Pid = peer.pid;
        // The deadline starts at accept and bounds how long a client may take to send its line.
        connection.m_Deadline = Clock::now() + std::chrono::milliseconds(m_Limits.m_TimeoutMs);
        m_Connections.push_back(std::move(connection));
    }
}

bool ControlChannel::ServeOne(Connection& connection, const Handler& handler)
{
    // Once answered, a connection is kept while output is left and its deadline has not passed.
    // Flush returning true means done or peer gone.
    if (connection.m_Answered)
        return !Flush(connection) && Clock::now() < connection.m_Deadline;
    if (connection.m_Later)
        return ServeLater(connection);

    bool ended = false;
    char buffer[4096];
    while (connection.m_Input.size() <= m_Limits.m_MaxRequestBytes &&
           connection.m_Input.find('\n') == std::string::npos)
    {
        // Reads stop one byte past the limit, so an over-long request shows as size above
        // m_MaxRequestBytes. With a limit of 1024 and 1000 bytes held, at most 25 more are read.
        const size_t room = m_Limits.m_MaxRequestBytes + 1 - connection.m_Input.size();
        const ssize_t count = recv(connection.m_Fd, buffer, std::min(room, sizeof(buffer)), MSG_DONTWAIT);
        if (count > 0)
        {
            connection.m_Input.append(buffer, static_cast<size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // A closed or broken connection ends the request as it stands.
        ended = count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }

    const size_t end = connection.m_Input.find('\n');
    // The line end must come before byte m_MaxRequestBytes: with 1024, a 1023-byte line passes and
    // a 1024-byte one is refused.
    if (end != std::string::npos && end < m_Limits.m_MaxRequestBytes)
        connection.m_Input.resize(end);
    else if (connection.m_Input.size() >= m_Limits.m_MaxRequestBytes)
    {
        NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "Refused a control request longer than %d bytes (uid %d)",
                static_cast<int>(m_Limits.m_MaxRequestBytes), static_cast<int>(connection.m_Uid));
        Answer(connection, {false, "The request is longer than " +
                                       std::to_string(m_Limits.m_MaxRequestBytes) + " bytes"});
        return !Flush(connection);
    }
    else if (ended && connection.m_Input.empty())
        return false;
    else if (!ended)
    {
        // A partial line on an open connection waits for later Serve calls until the deadline.
        if (Clock::now() < connection.m_Deadline)
            return true;
        NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin,
                "Dropped a control connection: no whole request within %d ms", m_Limits.m_TimeoutMs);
        Answer(connection,
               {false, "No whole request within " + std::to_string(m_Limits.m_TimeoutMs) + " ms"});
        return !Flush(connection);
    }
    // A request whose sender closed its side without a line end counts as a whole line.
    if (!connection.m_Input.empty() && connection.m_Input.back() == '\r')
        connection.m_Input.pop_back();
    // A request from a client that already hung up is not run, so nothing is done on its behalf.
    if (!IsPeerThere(connection.m_Fd))
    {
        NRV_LOG(
            nrv::e_DataWarning, nrv::e_Tovrin,
            "Dropped the control request '%s' from uid %d (pid %d): the client has gone, nothing was done",
            connection.m_Input.substr(0, connection.m_Input.find(' ')).c_str(),
            static_cast<int>(connection.m_Uid), static_cast<int>(connection.m_Pid));
        return false;
    }
    ControlRequest request{connection.m_Input, connection.m_Uid, connection.m_Pid};
    // m_CurrentFd is set only while the handler runs, so a BusyScope started inside it knows which
    // client gets progress lines.
    m_CurrentFd = connection.m_Fd;
    ControlAnswer answer = handler(request);
    m_CurrentFd = -1;
    // A deferred answer's text names the work for progress lines, and the deadline now marks the
    // next progress time.
    if (answer.m_Later)
    {
        connection.m_Later = std::move(answer.m_Later);
        connection.m_Work = answer.m_Text;
        connection.m_Input.clear();
        connection.m_Deadline = Clock::now() + std::chrono::milliseconds(m_Limits.m_ProgressMs);
        return ServeLater(connection);
    }
    Answer(connection, answer);
    return !Flush(connection);
}

// A client that has gone is dropped; the work goes on without it.
bool ControlChannel::ServeLater(Connection& connection)
{
    if (!IsPeerThere(connection.m_Fd))
        return false;
    // m_Later is polled once per Serve call; a value means the work is finished.
    if (std::optional<ControlAnswer> answer = connection.m_Later())
    {
        connection.m_Later = nullptr;
        Answer(connection, *answer);
        return !Flush(connection);
    }
    if (Clock::now() >= connection.m_Deadline)
    {
        // Progress lines are sent best-effort, prefixed with c_ControlProgress, and the request
        // stays open.
        SendAndForget(connection.m_Fd, c_ControlProgress + ("Still " + connection.m_Work) + "\n");
        connection.m_Deadline = Clock::now() + std::chrono::milliseconds(m_Limits.m_ProgressMs);
    }
    return true;
}

bool ControlChannel::IsPeerThere(int fd)
{
    // A client that only ended its sending side still waits for the answer; one that closed has given up.
    pollfd state{fd, 0, 0};
    // With no events asked for, revents can show only hang-up or error. A failed poll counts as
    // the peer still being there.
    return poll(&state, 1, 0) <= 0 || (state.revents & (POLLHUP | POLLERR)) == 0;
}

void ControlChannel::Answer(Connection& connection, const ControlAnswer& answer)
{
    connection.m_Output = EncodeControlAnswer(answer);
    connection.m_Answered = true;
    connection.m_Input.clear();
    // The deadline restarts so a slow reader still has the full timeout to take the answer.
    connection.m_Deadline = Clock::now() + std::chrono::milliseconds(m_Limits.m_TimeoutMs);
}

bool ControlChannel::Flush(Connection& connection)
{
    while (!connection.m_Output.empty())
    {
        const ssize_t count = send(connection.m_Fd, connection.m_Output.data(), connection.m_Output.size(),
                                   MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count > 0)
        {
            connection.m_Output.erase(0, static_cast<size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // A peer that went away gets nothing more; one that reads slowly gets until the deadline.
        return count < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
    }
    return true;
}

ControlChannel::BusyScope::BusyScope(ControlChannel* channel, std::string work)
    : m_Channel(channel != nullptr && channel->IsOpen() ? channel : nullptr), m_Work(std::move(work))
{
    // The thread runs only with an open channel and a working wake pipe; otherwise the scope does
    // nothing.
    if (m_Channel != nullptr && pipe2(m_WakeFds, O_CLOEXEC | O_NONBLOCK) == 0)
        m_Thread = std::thread([this] { Run(); });
}

ControlChannel::BusyScope::~BusyScope()
{
    if (m_Thread.joinable())
    {
        // The byte written to the pipe wakes the thread's poll at once, instead of after up to
        // m_ProgressMs.
        m_Done = true;
        (void)!write(m_WakeFds[1], "x", 1);
        m_Thread.join();
    }
    for (int& fd : m_WakeFds)
        CloseFd(fd);
}

// Touches only the listening socket and the current request's connection, which the serving thread leaves
// alone until the scope has ended.
void ControlChannel::BusyScope::Run()
{
    const Limits& limits = m_Channel->m_Limits;
    // The current request's descriptor is read once at start; it stays -1 if the scope began
    // outside a handler.
    const int current = m_Channel->m_CurrentFd;
    const auto start = Clock::now();
    auto nextProgress = start + std::chrono::milliseconds(limits.m_ProgressMs);
    while (!m_Done)
    {
        const auto untilProgress =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextProgress - Clock::now());
        // A progress time already past gives a wait of 0, not a negative poll timeout, which would
        // block.
        const int wait = static_cast<int>(std::max<int64_t>(0, untilProgress.count()));
        pollfd events[2] = {{m_Channel->m_Fd, POLLIN, 0}, {m_WakeFds[0], POLLIN, 0}};
        if (poll(events, 2, wait) < 0 && errno != EINTR)
            break;
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
        const std::string state = m_Work + " (" + std::to_string(elapsed) + " s so far)";
        if (events[0].revents & POLLIN)
        {
            for (size_t accepted = 0; accepted < c_MaxAcceptsPerServe; ++accepted)
            {
                const int fd = accept4(m_Channel->m_Fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                // Any accept failure, including EAGAIN, ends this round; the listening socket is
                // polled again next loop.
                if (fd < 0)
                    break;
                ucred peer{};
                socklen_t size = sizeof(peer);
                // The same user rule as AcceptNew applies; refused peers are closed without an
                // answer.
                if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
                    (peer.uid != geteuid() && peer.uid != 0))
                {
                    close(fd);
                    continue;
                }
                // The request is read first (it follows the connection at once), so the client's send does
                // not fail on a closed connection before it can read the answer.
                pollfd request{fd, POLLIN, 0};
                char ignored[512];
                // The wait for the request is at most 200 ms; the answer is sent even if nothing
                // arrived.
                if (poll(&request, 1, 200) > 0)
                    (void)!recv(fd, ignored, sizeof(ignored), MSG_DONTWAIT);
                SendAndForget(fd, EncodeControlAnswer({false, "The launcher is busy " + state +
                                                                  "; try again when it is done"}));
                close(fd);
            }
        }
        // Progress reaches only the connection whose request started the busy work, every
        // m_ProgressMs.
        if (Clock::now() >= nextProgress)
        {
            if (current >= 0)
                SendAndForget(current, c_ControlProgress + ("Still " + state) + "\n");
            nextProgress = Clock::now() + std::chrono::milliseconds(limits.m_ProgressMs);
        }
    }
}
