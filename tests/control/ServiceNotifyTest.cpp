// The headless launcher as a notify-type service: a datagram socket of the test takes the manager's place.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HeadlessLauncher.h"
#include "ServerFixture.h"

namespace
{

class FakeServiceManager
{
public:
    explicit FakeServiceManager(const std::string& path) : m_Path(path)
    {
        m_Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        m_Bound = bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~FakeServiceManager() { close(m_Fd); }
    bool IsBound() const { return m_Bound; }

    // Every message that has arrived, one entry per datagram.
    const std::vector<std::string>& Receive()
    {
        char buffer[4096];
        for (ssize_t count; (count = recv(m_Fd, buffer, sizeof(buffer), 0)) > 0;)
            m_Messages.emplace_back(buffer, static_cast<size_t>(count));
        return m_Messages;
    }
    size_t Count(const std::string& start)
    {
        size_t count = 0;
        for (const std::string& message : Receive())
            count += message.starts_with(start) || message.find("\n" + start) != std::string::npos ? 1 : 0;
        return count;
    }

private:
    std::string m_Path;
    int m_Fd = -1;
    bool m_Bound = false;
    std::vector<std::string> m_Messages;
};

struct NotifyCase
{
    const char* m_Name;
    bool m_WatchdogForUs; // WATCHDOG_PID names the launcher (else another process)
};

// ctest lists the case by its name instead of its bytes.
void PrintTo(const NotifyCase& notifyCase, std::ostream* out)
{
    *out << notifyCase.m_Name;
}

class ServiceNotifyTest : public ::testing::TestWithParam<NotifyCase>
{
};

TEST_P(ServiceNotifyTest, ReadyStatusAndWatchdogWhenAsked)
{
#ifndef TOVRIN_HAVE_SYSTEMD
    GTEST_SKIP() << "built without libsystemd";
#endif
    TempFolder top;
    const std::string base = (top.Path() / "base").string();
    FakeServiceManager manager((top.Path() / "notify").string());
    ASSERT_TRUE(manager.IsBound());
    HeadlessLauncher launcher(top.Path());
    // The watchdog is the launcher's only when WATCHDOG_PID is its own pid: the shell's, which exec keeps.
    const std::string watchdogPid = GetParam().m_WatchdogForUs ? "$$" : "1";
    ASSERT_TRUE(
        launcher.Start(base, {"/bin/sh", "-c", "WATCHDOG_PID=" + watchdogPid + " exec \"$@\"", "sh"},
                       {"NOTIFY_SOCKET=" + (top.Path() / "notify").string(), "WATCHDOG_USEC=3000000"}));
    ASSERT_TRUE(WaitUntil([&] { return manager.Count("READY=1") == 1; }, 20000));
    const std::string first =
        "STATUS=The game server executable could not be located (Auto restart disabled)";
    EXPECT_EQ(manager.Receive().front(), "READY=1\n" + first);

    // A status change goes out: the start ends at once, since no SteamCMD can run here.
    ASSERT_TRUE(launcher.WaitUntilServing());
    launcher.Ctl({"start"});
    EXPECT_TRUE(WaitUntil([&] { return manager.Count("STATUS=") >= 2; }, 20000));
    // Two supervisor ticks at least have passed by now.
    EXPECT_TRUE(WaitUntil([&] { return manager.Count("WATCHDOG=1") >= 2 || !GetParam().m_WatchdogForUs; }));
    if (!GetParam().m_WatchdogForUs)
    {
        EXPECT_EQ(manager.Count("WATCHDOG=1"), 0u);
    }
    EXPECT_EQ(launcher.Stop(), 0);
    EXPECT_EQ(manager.Receive().back(), "STOPPING=1");
    for (const std::string& message : manager.Receive())
        EXPECT_EQ(message.find('\r'), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Watchdog, ServiceNotifyTest,
                         ::testing::Values(NotifyCase{"OwnPid", true}, NotifyCase{"OtherPid", false}),
                         [](const auto& info) { return std::string(info.param.m_Name); });

} // namespace
