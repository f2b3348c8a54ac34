// The launcher's end of the control socket, served in-process: who may connect, what a request may be, and
// that no client can hold the thread that serves it.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ControlChannel.h"
#include "ControlClient.h"
#include "ServerFixture.h"
#include "StandinServer.h"
#include "os/Spawn.h"

namespace
{

using Clock = std::chrono::steady_clock;

// A client socket connected to the channel's path (or through its folder when the path is long).
int ConnectTo(const std::string& folder)
{
    const int folderFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    sockaddr_un address{};
    socklen_t length = 0;
    if (!MakeControlAddress(folder, folderFd, c_ControlSocketName, address, length))
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    close(folderFd);
    if (!connected)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the peer sends until it closes, or what came within the bound.
std::string ReadToEnd(int fd, int timeoutMs = 10000)
{
    std::string bytes;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (Clock::now() < deadline)
    {
        pollfd waiter{fd, POLLIN, 0};
        if (poll(&waiter, 1, 20) <= 0)
            continue;
        const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
        if (count <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(count));
    }
    return bytes;
}

class ControlChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Folder = m_Top.Path().string() + "/base/";
        std::filesystem::create_directories(m_Folder);
    }

    ControlChannel::Result Open(ControlChannel::Limits limits = {})
    {
        limits.m_TimeoutMs = 500;
        return m_Channel.Open(m_Folder, limits);
    }

    // Serves until the condition holds or the bound runs out; false when it did not hold.
    template <typename Condition> bool ServeUntil(Condition condition, int timeoutMs = 10000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition())
        {
            if (Clock::now() >= deadline)
                return false;
            m_Channel.Serve(m_Handler);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    TempFolder m_Top;
    std::string m_Folder;
    ControlChannel m_Channel;
    std::vector<ControlRequest> m_Seen;
    ControlChannel::Handler m_Handler = [this](const ControlRequest& request)
    {
        m_Seen.push_back(request);
        return ControlAnswer{true, "seen " + request.m_Line};
    };
};

TEST_F(ControlChannelTest, AnswersOneRequestPerConnectionFromItsOwnUser)
{
    ASSERT_TRUE(Open().m_Ok);
    const int fd = ConnectTo(m_Folder);
    ASSERT_GE(fd, 0);
    const std::string request = "status --json\r\nignored after the line\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    m_Channel.Serve(m_Handler);
    EXPECT_EQ(ReadToEnd(fd), "OK\nseen status --json\n");
    close(fd);
    ASSERT_EQ(m_Seen.size(), 1u);
    EXPECT_EQ(m_Seen[0].m_PeerUid, geteuid());
    EXPECT_EQ(m_Seen[0].m_PeerPid, getpid());
    EXPECT_EQ(m_Channel.GetConnectionCount(), 0u);
}

// A sender that closes its side after the request without a line end still gets its answer.
TEST_F(ControlChannelTest, RequestEndedByClosingTheSendingSide)
{
    ASSERT_TRUE(Open().m_Ok);
    const int fd = ConnectTo(m_Folder);
    ASSERT_EQ(send(fd, "start", 5, 0), 5);
    shutdown(fd, SHUT_WR);
    ASSERT_TRUE(ServeUntil([&] { return !m_Seen.empty(); }));
    EXPECT_EQ(ReadToEnd(fd), "OK\nseen start\n");
    close(fd);
}

// A client that gave up while its request waited (the launcher was stopped or busy) has closed: the request
// is dropped, not carried out to nobody; the clients still there are served.
TEST_F(ControlChannelTest, RequestOfAClientThatHasGoneIsDropped)
{
    ASSERT_TRUE(Open().m_Ok);
    const int gone = ConnectTo(m_Folder);
    ASSERT_EQ(send(gone, "stop\n", 5, 0), 5);
    close(gone);
    const int waiting = ConnectTo(m_Folder);
    ASSERT_EQ(send(waiting, "status\n", 7, 0), 7);
    m_Channel.Serve(m_Handler);
    EXPECT_EQ(ReadToEnd(waiting), "OK\nseen status\n");
    close(waiting);
    ASSERT_EQ(m_Seen.size(), 1u);
    EXPECT_EQ(m_Seen[0].m_Line, "status");
    EXPECT_EQ(m_Channel.GetConnectionCount(), 0u);
}

// Long work (a backup) holds the serving thread: its client hears that the work goes on and waits for the
// answer however short its own bound, and a request that arrives meanwhile hears "busy" at once.
TEST_F(ControlChannelTest, LongWorkSendsProgressAndOthersHearBusy)
{
    ControlChannel::Limits limits;
    limits.m_ProgressMs = 100;
    ASSERT_TRUE(Open(limits).m_Ok);
    std::atomic<bool> working{false};
    std::atomic<bool> otherAnswered{false};
    bool answeredDuringWork = false;
    m_Handler = [&](const ControlRequest&)
    {
        ControlChannel::BusyScope busy(&m_Channel, "making a backup");
        working = true;
        // Three times the client's bound, and until the other request has had its answer (at most 10 s).
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::milliseconds(3000) ||
               (!otherAnswered && Clock::now() - start < std::chrono::seconds(10)))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        answeredDuringWork = otherAnswered;
        return ControlAnswer{true, "Backup made"};
    };
    std::string bytes;
    std::string error;
    std::vector<std::string> progress;
    std::atomic<bool> done{false};
    ControlClientExit code = e_ControlNoLauncher;
    std::thread client(
        [&]
        {
            code = SendControlRequest(m_Folder, "backup", 1000, bytes, error,
                                      [&](const std::string& line) { progress.push_back(line); });
            done = true;
        });
    std::string otherBytes;
    std::string otherError;
    std::thread other(
        [&]
        {
            const auto bound = Clock::now() + std::chrono::seconds(10);
            while (!working && Clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            SendControlRequest(m_Folder, "status", 5000, otherBytes, otherError);
            otherAnswered = true;
        });
    EXPECT_TRUE(ServeUntil([&] { return done.load(); }, 20000));
    client.join();
    other.join();
    EXPECT_EQ(code, e_ControlDone) << error;
    EXPECT_EQ(bytes, "OK\nBackup made\n");
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(progress.front().starts_with("Still making a backup (")) << progress.front();
    EXPECT_TRUE(answeredDuringWork);
    EXPECT_TRUE(otherBytes.starts_with("ERROR\nThe launcher is busy making a backup (")) << otherBytes;
    ASSERT_EQ(m_Seen.size(), 0u) << "the busy request never reaches the handler";
}

// Work off the serving thread (an update check): the request's answer comes once the work says it is done,
// with progress meanwhile, while other requests are served as usual; a client that has gone is dropped.
TEST_F(ControlChannelTest, AnswerThatComesLaterLeavesTheThreadFree)
{
    ControlChannel::Limits limits;
    limits.m_ProgressMs = 100;
    ASSERT_TRUE(Open(limits).m_Ok);
    std::atomic<bool> workDone{false};
    int polls = 0;
    m_Handler = [&](const ControlRequest& request)
    {
        m_Seen.push_back(request);
        if (request.m_Line != "check-updates")
            return ControlAnswer{true, "seen " + request.m_Line};
        ControlAnswer answer{true, "checking for updates"};
        answer.m_Later = [&]() -> std::optional<ControlAnswer>
        {
            ++polls;
            if (!workDone)
                return std::nullopt;
            return ControlAnswer{false, "no answer"};
        };
        return answer;
    };
    std::string bytes;
    std::string error;
    std::vector<std::string> progress;
    std::atomic<bool> done{false};
    ControlClientExit code = e_ControlNoLauncher;
    std::thread client(
        [&]
        {
            code = SendControlRequest(m_Folder, "check-updates", 1000, bytes, error,
                                      [&](const std::string& line) { progress.push_back(line); });
            done = true;
        });
    ASSERT_TRUE(ServeUntil([&] { return polls > 30; }));
    // Meanwhile another request is answered at once.
    const int other = ConnectTo(m_Folder);
    ASSERT_EQ(send(other, "status\n", 7, 0), 7);
    ASSERT_TRUE(ServeUntil([&] { return m_Seen.size() == 2; }));
    EXPECT_EQ(ReadToEnd(other), "OK\nseen status\n");
    close(other);
    workDone = true;
    EXPECT_TRUE(ServeUntil([&] { return done.load(); }));
    client.join();
    EXPECT_EQ(code, e_ControlDone) << error;
    EXPECT_EQ(bytes, "ERROR\nno answer\n");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), "Still checking for updates");

    // A client that has gone: its connection is dropped, the work is not asked again.
    workDone = false;
    const int gone = ConnectTo(m_Folder);
    ASSERT_EQ(send(gone, "check-updates\n", 14, 0), 14);
    ASSERT_TRUE(ServeUntil([&] { return m_Seen.size() == 3; }));
    close(gone);
    EXPECT_TRUE(ServeUntil([&] { return m_Channel.GetConnectionCount() == 0; }));
}

TEST_F(ControlChannelTest, SocketIsPrivateToItsOwner)
{
    ASSERT_TRUE(Open().m_Ok);
    struct stat info
    {
    };
    ASSERT_EQ(lstat((m_Folder + c_ControlSocketName).c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, geteuid());
    // No temporary name is left behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_Folder))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

// A launcher killed without clean-up leaves its socket; the next one, holding the lock, takes the name over.
TEST_F(ControlChannelTest, StaleSocketIsReplacedOtherFilesAreNot)
{
    const std::string path = m_Folder + c_ControlSocketName;
    {
        const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        close(stale);
    }
    std::string answer, error;
    EXPECT_EQ(SendControlRequest(m_Folder, "status", 2000, answer, error), e_ControlNoLauncher) << error;
    ASSERT_TRUE(Open().m_Ok);
    const int fd = ConnectTo(m_Folder);
    EXPECT_GE(fd, 0);
    close(fd);
    m_Channel.Close();
    EXPECT_FALSE(std::filesystem::exists(path));

    std::ofstream(path) << "an operator's notes";
    const ControlChannel::Result refused = Open();
    EXPECT_FALSE(refused.m_Ok);
    EXPECT_EQ(refused.m_Message, path + " exists and is not a socket");
    EXPECT_EQ(ReadText(path), "an operator's notes");
}

// Another launcher's socket under the name (after ours was replaced) is not removed when ours closes.
TEST_F(ControlChannelTest, CloseRemovesOnlyItsOwnSocket)
{
    ASSERT_TRUE(Open().m_Ok);
    ControlChannel successor;
    ASSERT_TRUE(successor.Open(m_Folder).m_Ok);
    m_Channel.Close();
    EXPECT_TRUE(std::filesystem::exists(m_Folder + c_ControlSocketName));
    successor.Close();
    EXPECT_FALSE(std::filesystem::exists(m_Folder + c_ControlSocketName));
}

// sun_path holds 108 bytes; a deeper base folder is reached through its open descriptor.
TEST_F(ControlChannelTest, BaseFolderPathLongerThanASocketAddressHolds)
{
    m_Folder = m_Top.Path().string() + "/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/";
    std::filesystem::create_directories(m_Folder);
    ASSERT_TRUE(Open().m_Ok);
    EXPECT_EQ(m_Channel.GetPath(), m_Folder + c_ControlSocketName);
    EXPECT_TRUE(std::filesystem::is_socket(m_Folder + c_ControlSocketName));

    std::atomic<bool> done{false};
    std::thread server(
        [&]
        {
            while (!done)
            {
                m_Channel.Serve(m_Handler);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    std::string answer, error;
    const ControlClientExit code = SendControlRequest(m_Folder, "status", 10000, answer, error);
    done = true;
    server.join();
    EXPECT_EQ(code, e_ControlDone) << error;
    EXPECT_EQ(answer, "OK\nseen status\n");
}

// Neither a megabyte without a line end nor a client that says nothing holds the serving thread: each Serve
// returns at once, the honest client beside them is answered, the others get an error and are dropped.
TEST_F(ControlChannelTest, FloodAndSilenceAreBoundedWhileOthersAreServed)
{
    ASSERT_TRUE(Open().m_Ok);
    const int silent = ConnectTo(m_Folder);
    const int partial = ConnectTo(m_Folder);
    ASSERT_EQ(send(partial, "sta", 3, 0), 3);
    const int flood = ConnectTo(m_Folder);
    ASSERT_GE(flood, 0);
    std::atomic<size_t> flooded{0};
    std::atomic<bool> floodEnded{false};
    std::thread flooder(
        [&]
        {
            const std::string chunk(64 * 1024, 'x');
            while (flooded < (1u << 20))
            {
                const ssize_t count = send(flood, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (count <= 0)
                    break;
                flooded += static_cast<size_t>(count);
            }
            floodEnded = true;
        });
    const int honest = ConnectTo(m_Folder);
    ASSERT_EQ(send(honest, "status\n", 7, 0), 7);

    // The flooder's sends fail once the launcher has dropped it.
    const bool bounded = ServeUntil([&] { return !m_Seen.empty() && floodEnded; }, 10000);
    EXPECT_TRUE(bounded);
    EXPECT_EQ(ReadToEnd(honest), "OK\nseen status\n");
    const std::string floodAnswer = bounded ? ReadToEnd(flood, 2000) : std::string();
    // The answer may be lost to the reset of a socket closed with unread bytes; the drop is not.
    if (!floodAnswer.empty())
    {
        EXPECT_EQ(floodAnswer, "ERROR\nThe request is longer than 4096 bytes\n");
    }
    shutdown(flood, SHUT_RDWR);
    flooder.join();
    EXPECT_LT(flooded.load(), 1u << 20) << "the launcher must stop reading, not take the whole megabyte";

    // The silent ones are dropped once their time is up (500 ms here).
    ASSERT_TRUE(ServeUntil([&] { return m_Channel.GetConnectionCount() == 0; }, 10000));
    EXPECT_EQ(ReadToEnd(silent), "ERROR\nNo whole request within 500 ms\n");
    EXPECT_EQ(ReadToEnd(partial), "ERROR\nNo whole request within 500 ms\n");
    EXPECT_EQ(m_Seen.size(), 1u) << "no partial request reaches the handler";
    for (int fd : {silent, partial, flood, honest})
        close(fd);
}

TEST_F(ControlChannelTest, ConnectionsBeyondTheLimitAreTurnedAway)
{
    ControlChannel::Limits limits;
    limits.m_MaxConnections = 2;
    ASSERT_TRUE(Open(limits).m_Ok);
    int waiting[2] = {ConnectTo(m_Folder), ConnectTo(m_Folder)};
    const int extra = ConnectTo(m_Folder);
    m_Channel.Serve(m_Handler);
    EXPECT_EQ(ReadToEnd(extra), "ERROR\nThe launcher is busy with other requests\n");
    EXPECT_EQ(m_Channel.GetConnectionCount(), 2u);
    for (int fd : {waiting[0], waiting[1], extra})
        close(fd);
}

// The socket is the owner's alone; were it opened to others, their requests would still be refused by their
// credentials. Needs root to act as another user.
TEST_F(ControlChannelTest, PeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    ASSERT_TRUE(Open().m_Ok);
    std::filesystem::permissions(m_Top.Path(), std::filesystem::perms(0755));
    std::filesystem::permissions(m_Folder, std::filesystem::perms(0755));
    ASSERT_EQ(chmod((m_Folder + c_ControlSocketName).c_str(), 0666), 0);
    const std::string path = m_Folder + c_ControlSocketName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const std::string expected =
        "ERROR\nAccess refused: only the launcher's own user and root may control it\n";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Only calls that are safe after fork: the exit code carries the result.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            _exit(11);
        (void)!write(fd, "start\n", 6);
        char buffer[256];
        size_t got = 0;
        for (ssize_t count; (count = read(fd, buffer + got, sizeof(buffer) - got)) > 0;)
            got += static_cast<size_t>(count);
        _exit(got == expected.size() && std::memcmp(buffer, expected.data(), got) == 0 ? 0 : 12);
    }
    int status = 0;
    ASSERT_TRUE(ServeUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not become nobody, 11: no connection, 12: other answer";
    EXPECT_TRUE(m_Seen.empty()) << "the refused request must not be carried out";
}

// `tovrin ctl` prints whatever the peer answers; escape sequences in it reach the terminal as text.
TEST_F(ControlChannelTest, ClientPrintsTheAnswerWithControlCharactersEscaped)
{
    ASSERT_TRUE(Open().m_Ok);
    m_Handler = [](const ControlRequest&)
    {
        return ControlAnswer{true, "\x1B]0;owned\x07State: \x1B[2Jrunning\r\nNext\xC2\x9B"
                                   "1m line\n"};
    };
    const std::string output = m_Top.Path().string() + "/ctl.txt";
    os::SpawnOptions options;
    options.m_OutputFile = output;
    os::ChildProcess ctl = os::ChildProcess::Start(
        {std::string(TOVRIN_BIN_DIR) + "/tovrin", "ctl", "-basefolder", m_Folder, "status"}, options);
    ASSERT_TRUE(ctl.IsStarted());
    int exitCode = -1;
    ASSERT_TRUE(ServeUntil([&] { return ctl.Poll(exitCode); }, 30000));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(ReadText(output), "\\x1b]0;owned\\x07State: \\x1b[2Jrunning\\x0d\nNext\\u009b1m line\n");
}

// Whoever may write the base folder can put a socket of their own where the launcher's was. The client sends
// nothing to a peer that is neither the folder's owner, the caller nor root. Needs root to act as another
// user.
TEST_F(ControlChannelTest, ClientSendsNothingToAPeerOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    std::filesystem::permissions(m_Top.Path(), std::filesystem::perms(0755));
    std::filesystem::permissions(m_Folder, std::filesystem::perms(0777));
    const std::string path = m_Folder + c_ControlSocketName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    int ready[2];
    int report[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);

    const pid_t impostor = fork();
    ASSERT_GE(impostor, 0);
    if (impostor == 0)
    {
        // Only calls that are safe after fork. Reports how many bytes of request arrived.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener, 4) != 0)
            _exit(11);
        (void)!write(ready[1], "r", 1);
        const int fd = accept(listener, nullptr, nullptr);
        pollfd waiter{fd, POLLIN, 0};
        char buffer[256];
        ssize_t got = 0;
        if (poll(&waiter, 1, 10000) == 1)
            got = read(fd, buffer, sizeof(buffer));
        const std::string answer = "OK\nThe game server is shutting down\n";
        (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        const char count = static_cast<char>(got < 0 ? 0 : got);
        (void)!write(report[1], &count, 1);
        _exit(0);
    }
    close(ready[1]);
    close(report[1]);
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1) << "the impostor could not listen";

    std::string answer;
    std::string error;
    EXPECT_EQ(SendControlRequest(m_Folder, "stop", 10000, answer, error), e_ControlRefused);
    EXPECT_NE(error.find("served by uid 65534"), std::string::npos) << error;
    EXPECT_EQ(answer, "");
    char received = -1;
    EXPECT_EQ(read(report[0], &received, 1), 1);
    EXPECT_EQ(received, 0) << "the request reached the impostor";
    int status = 0;
    EXPECT_EQ(waitpid(impostor, &status, 0), impostor);
    close(ready[0]);
    close(report[0]);
}

} // namespace
