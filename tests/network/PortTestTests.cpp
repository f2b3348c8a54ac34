#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DiagnosticsService.h"
#include "NetworkTestSupport.h"
#include "PortTest.h"
#include "WebServiceProcess.h"

namespace
{
struct ProbeCase
{
    const char* m_Name;
    std::vector<std::string> m_Knobs;
    bool m_Accessible;
    double m_MinSeconds; // the test must have waited at least this long
};

void PrintTo(const ProbeCase& probe, std::ostream* out)
{
    *out << probe.m_Name;
}

class UdpProbeTest : public ::testing::TestWithParam<ProbeCase>
{
};
class TcpProbeTest : public ::testing::TestWithParam<ProbeCase>
{
};

// A probe's request to the service runs on a thread of its own and may outlive the probe (a late or silent
// service); the program ends only after it, as the launcher's command line does, so nothing is torn down
// under it.
class PortCheckRequestsEnvironment : public ::testing::Environment
{
public:
    void TearDown() override { EXPECT_TRUE(WaitForPortCheckRequests(15000)); }
};
const ::testing::Environment* const s_PortCheckRequests =
    ::testing::AddGlobalTestEnvironment(new PortCheckRequestsEnvironment);
} // namespace

namespace
{
// The kernel's names of this process's threads.
std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        names.push_back(name);
    }
    return names;
}
} // namespace

// When the wait says that no port-check request is left, their threads have ended, not only their requests:
// the program may then end without tearing anything down under them. Looked at the moment the wait first
// says so, for requests the service answers at once or refuses.
TEST(PortCheckRequests, NoThreadOutlivesTheWaitThatSaysAllHaveEnded)
{
    const std::vector<std::string> replies[] = {{}, {"http_status=500"}};
    for (const auto& reply : replies)
    {
        WebServiceProcess service(reply);
        ASSERT_TRUE(service.IsRunning());
        for (int round = 0; round < 25; ++round)
        {
            ASSERT_TRUE(
                StartPortCheckRequest(service.Url(), "/tcp.php?port=", static_cast<uint32_t>(FreeTcpPort())));
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::seconds(e_ServiceTotalTimeoutS + 5);
            while (!WaitForPortCheckRequests(0) && std::chrono::steady_clock::now() < deadline)
            {
            }
            const std::vector<std::string> names = ThreadNames();
            EXPECT_EQ(std::count(names.begin(), names.end(), "Port Checking T"), 0)
                << ::testing::PrintToString(names);
        }
    }
}

// Only the first four bytes of a datagram count; any other datagram restarts the 1.6 s wait.
TEST_P(UdpProbeTest, ServiceProbe)
{
    const ProbeCase& probe = GetParam();
    WebServiceProcess service(probe.m_Knobs);
    ASSERT_TRUE(service.IsRunning());
    Stopwatch clock;
    EXPECT_EQ(TestUdpPort(service.Url(), "localhost", FreeUdpPort()), probe.m_Accessible) << service.Output();
    EXPECT_GE(clock.Seconds(), probe.m_MinSeconds);
    EXPECT_LT(clock.Seconds(), 7.0); // the whole test's bound, however many datagrams arrive
}

INSTANTIATE_TEST_SUITE_P(
    Probes, UdpProbeTest,
    ::testing::Values(
        ProbeCase{"Ping", {}, true, 0.0}, ProbeCase{"PingWithMore", {"callback_payloads=PINGX"}, true, 0.0},
        ProbeCase{"PingNotAtTheStart", {"callback_payloads=XPING"}, false, 1.5},
        // PING comes 2 s after the request: later than one wait, within the one that XPING restarted.
        ProbeCase{"WaitStartsAgainAfterOtherDatagram",
                  {"callback_payloads=XPING,PING", "callback_gap_ms=1000"},
                  true,
                  1.9},
        ProbeCase{"BytesBeforePing", {"callback_payloads=ab,PING", "callback_gap_ms=100"}, true, 0.0},
        ProbeCase{"NoCallback", {"callback=0"}, false, 1.5},
        ProbeCase{"CallbackTooLate", {"callback_delay_ms=2500"}, false, 1.5},
        ProbeCase{
            "EndlessOtherDatagrams",
            {"callback_payloads=XPING,XPING,XPING,XPING,XPING,XPING,XPING,XPING", "callback_gap_ms=900"},
            false,
            4.5}),
    [](const auto& info) { return std::string(info.param.m_Name); });

// The connection stays non-blocking after accept: a PING that comes a moment later is still read.
TEST_P(TcpProbeTest, ServiceProbe)
{
    const ProbeCase& probe = GetParam();
    WebServiceProcess service(probe.m_Knobs);
    ASSERT_TRUE(service.IsRunning());
    Stopwatch clock;
    EXPECT_EQ(TestTcpPort(service.Url(), "localhost", FreeTcpPort()), probe.m_Accessible) << service.Output();
    EXPECT_GE(clock.Seconds(), probe.m_MinSeconds);
    EXPECT_LT(clock.Seconds(), 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    Probes, TcpProbeTest,
    ::testing::Values(ProbeCase{"Ping", {}, true, 0.0},
                      ProbeCase{"PingAMomentAfterAccept", {"callback_gap_ms=600"}, true, 0.5},
                      ProbeCase{"PingWithMore", {"callback_payloads=PINGX"}, true, 0.0},
                      ProbeCase{"PingNotAtTheStart", {"callback_payloads=XPING"}, false, 1.9},
                      ProbeCase{"BytesBeforePingInTheirOwnWrite",
                                {"callback_payloads=ab,PING", "callback_gap_ms=200"},
                                true,
                                0.0},
                      ProbeCase{"NoCallback", {"callback=0"}, false, 1.9},
                      ProbeCase{"CallbackTooLate", {"callback_delay_ms=3000"}, false, 1.9},
                      // The service's HTTP answer is never waited for.
                      ProbeCase{"SilentService", {"reply=silent"}, false, 1.9}),
    [](const auto& info) { return std::string(info.param.m_Name); });

TEST(PortTest, BindAddressRules)
{
    EXPECT_EQ(BindAddressOf("localhost"), htonl(INADDR_ANY));
    EXPECT_EQ(BindAddressOf(""), htonl(INADDR_ANY));
    EXPECT_EQ(BindAddressOf("192.168.1"), htonl(INADDR_ANY));
    EXPECT_EQ(BindAddressOf("256.1.1.1"), htonl(INADDR_ANY));
    EXPECT_EQ(BindAddressOf(" 127.0.0.1"), htonl(INADDR_ANY));
    EXPECT_EQ(BindAddressOf("127.0.0.1"), htonl(INADDR_LOOPBACK));
}

// A numeric address binds only there: the service's probe to the caller's address 127.0.0.1 misses a socket
// bound to 127.0.0.2, and reaches one bound to all addresses (an empty or malformed multihome address).
TEST(PortTest, NumericAddressBindsOnlyThatAddress)
{
    WebServiceProcess service;
    EXPECT_TRUE(TestUdpPort(service.Url(), "127.0.0.1", FreeUdpPort()));
    EXPECT_FALSE(TestUdpPort(service.Url(), "127.0.0.2", FreeUdpPort()));
    EXPECT_TRUE(TestUdpPort(service.Url(), "", FreeUdpPort()));
    EXPECT_TRUE(TestUdpPort(service.Url(), "300.1.2.3", FreeUdpPort()));
    EXPECT_TRUE(TestTcpPort(service.Url(), "not an address", FreeTcpPort()));
}

// Nothing to wait for when the port cannot be bound, is no port at all, or no service is set.
TEST(PortTest, FailsAtOnceWithoutAChance)
{
    WebServiceProcess service;
    const int port = FreeUdpPort();
    HeldUdpPort held(port);
    ASSERT_TRUE(held.IsBound());
    Stopwatch clock;
    EXPECT_FALSE(TestUdpPort(service.Url(), "localhost", port));
    EXPECT_FALSE(TestUdpPort(service.Url(), "localhost", 0));
    EXPECT_FALSE(TestUdpPort(service.Url(), "localhost", 65536));
    EXPECT_FALSE(TestTcpPort(service.Url(), "localhost", -1));
    EXPECT_FALSE(TestUdpPort("", "localhost", FreeUdpPort()));
    EXPECT_FALSE(TestTcpPort("", "localhost", FreeTcpPort()));
    EXPECT_LT(clock.Seconds(), 1.0);
    EXPECT_EQ(service.Output().find("/udp.php"), std::string::npos) << "no request for a port that is taken";
}

// The same port can be tested again at once: our own closed connection does not hold it.
TEST(PortTest, TcpPortCanBeTestedTwiceInARow)
{
    WebServiceProcess service;
    const int port = FreeTcpPort();
    EXPECT_TRUE(TestTcpPort(service.Url(), "localhost", port));
    EXPECT_TRUE(TestTcpPort(service.Url(), "localhost", port));
}

TEST(PortTest, RconOffRunsThreeUdpTestsOnly)
{
    WebServiceProcess service;
    PortTestPlan plan;
    plan.m_GamePort = FreeUdpPort();
    plan.m_RawUdpPort = FreeUdpPort();
    plan.m_QueryPort = FreeUdpPort();
    plan.m_RconPort = FreeTcpPort();
    std::vector<PortTestResults> steps;
    const PortTestResults results =
        RunPortTest(plan, service.Url(), [&](const PortTestResults& step) { steps.push_back(step); });
    EXPECT_EQ(results.m_Game, e_PortAccessible);
    EXPECT_EQ(results.m_RawUdp, e_PortAccessible);
    EXPECT_EQ(results.m_Query, e_PortAccessible);
    EXPECT_EQ(results.m_Rcon, e_PortNotTested);
    EXPECT_FALSE(results.AnyFailed());
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].m_Game, e_PortAccessible);
    EXPECT_EQ(steps[0].m_RawUdp, e_PortNotTested);
    EXPECT_EQ(service.Output().find("/tcp.php"), std::string::npos);

    plan.m_RconEnabled = true;
    EXPECT_EQ(RunPortTest(plan, service.Url()).m_Rcon, e_PortAccessible);
}

TEST(ExternalIp, FirstSixteenBytesTakenUnchanged)
{
    WebServiceProcess plain;
    WebServiceProcess withBreak({"ip_body=203.0.113.5\\n"});
    WebServiceProcess page({"ip_body=<html>203.0.113.5 is your address</html>"});
    WebServiceProcess failing({"http_status=500", "ip_body=Internal error"});
    EXPECT_EQ(FetchExternalIp(plain.Url()), "127.0.0.1");
    EXPECT_EQ(FetchExternalIp(withBreak.Url()), "203.0.113.5\n");
    EXPECT_EQ(FetchExternalIp(page.Url()), "<html>203.0.113.");
    // The status is not looked at: whatever body arrives is shown.
    EXPECT_EQ(FetchExternalIp(failing.Url()), "Internal error");
}

TEST(ExternalIp, FailuresGiveQuestionMarks)
{
    WebServiceProcess closing({"reply=close"});
    WebServiceProcess flooding({"reply=flood", "flood_bytes=4194304"});
    Stopwatch clock;
    EXPECT_EQ(FetchExternalIp(""), c_UnknownExternalIp);
    EXPECT_LT(clock.Seconds(), 0.5) << "no service set fails at once";
    EXPECT_EQ(FetchExternalIp("http://127.0.0.1:" + std::to_string(FreeTcpPort())), c_UnknownExternalIp);
    EXPECT_EQ(FetchExternalIp(closing.Url()), c_UnknownExternalIp);
    EXPECT_EQ(FetchExternalIp(flooding.Url()), c_UnknownExternalIp);
}

// A service that accepts and then says nothing is given up after the total bound, not waited for for ever.
TEST(ExternalIp, SilentServiceEndsWithinTheTotalBound)
{
    WebServiceProcess silent({"reply=silent"});
    Stopwatch clock;
    EXPECT_EQ(FetchExternalIp(silent.Url(), e_ServiceConnectTimeoutS, 2), c_UnknownExternalIp);
    EXPECT_GE(clock.Seconds(), 1.5);
    EXPECT_LT(clock.Seconds(), 6.0);
    EXPECT_GT(e_ServiceTotalTimeoutS, e_ServiceConnectTimeoutS);
    EXPECT_LE(e_ServiceTotalTimeoutS, e_ServiceConnectTimeoutS + 10);
}

// The worst services, met by each caller of the service with its own bound: the external address and the
// port test hold the window, the port-check request holds its thread. None is held past its bound, and a
// body without end is cut off long before the bound instead of being kept.
TEST(HostileService, NoCallerIsHeldPastItsBound)
{
    struct Case
    {
        const char* m_Caller;
        const char* m_Reply;
        double m_BoundSeconds;
        double m_MaxSeconds; // a flood is cut off by size, long before the time bound
    };
    const double portTestBound = 3 * PortTestWaits{}.m_UdpTotalMs / 1000.0 + PortTestWaits{}.m_TcpMs / 1000.0;
    const Case cases[] = {
        {"external address", "reply=endless", e_ServiceTotalTimeoutS, 5.0},
        // Silence is bounded by the time alone; 2 s stands for the 20 s in use.
        {"external address", "reply=silent", 2.0, 2.0},
        {"port test", "reply=endless", portTestBound, portTestBound},
        {"port test", "reply=silent", portTestBound, portTestBound},
        {"port-check request", "reply=endless", e_ServiceTotalTimeoutS, 5.0},
    };
    double longest = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Caller) + " " + c.m_Reply);
        auto service = std::make_unique<WebServiceProcess>(std::vector<std::string>{c.m_Reply});
        ASSERT_TRUE(service->IsRunning());
        const nrv::String url = service->Url();
        Stopwatch clock;
        const std::string caller = c.m_Caller;
        if (caller == "external address")
            EXPECT_EQ(FetchExternalIp(url, e_ServiceConnectTimeoutS, static_cast<int32_t>(c.m_BoundSeconds)),
                      c_UnknownExternalIp);
        else if (caller == "port test")
        {
            PortTestPlan plan;
            plan.m_GamePort = FreeUdpPort();
            plan.m_RawUdpPort = FreeUdpPort();
            plan.m_QueryPort = FreeUdpPort();
            plan.m_RconEnabled = true;
            plan.m_RconPort = FreeTcpPort();
            // The endless service reaches back before its answer starts; the silent one never does.
            const bool reached = std::string(c.m_Reply) == "reply=endless";
            EXPECT_EQ(RunPortTest(plan, url).AnyFailed(), !reached) << service->Output();
        }
        else
        {
            ASSERT_TRUE(StartPortCheckRequest(url, "/tcp.php?port=", static_cast<uint32_t>(FreeTcpPort())));
            EXPECT_TRUE(WaitForPortCheckRequests(static_cast<uint32_t>(c.m_BoundSeconds * 1000 + 5000)));
        }
        const double held = clock.Seconds();
        longest = std::max(longest, held);
        std::printf("[hold] service %-20s %-14s %6.2f s (bound %.1f s)\n", c.m_Caller, c.m_Reply, held,
                    c.m_BoundSeconds);
        EXPECT_LE(held, c.m_MaxSeconds + 1.5);
        // The port test's own threads end with the service; none may outlive this case.
        service.reset();
        EXPECT_TRUE(WaitForPortCheckRequests(static_cast<uint32_t>(e_ServiceTotalTimeoutS * 1000 + 5000)));
    }
    std::printf("[hold] service longest %.2f s\n", longest);
}
