#pragma once

#include <cstdint>
#include <functional>

#include "nrv/String.h"

// Whether the game's ports can be reached from outside: for each port a local socket waits for the
// diagnostics service's "PING" and answers "PONG".

// One port's result.
enum PortTestResult : int32_t
{
    e_PortNotTested = 0,
    e_PortAccessible = 1,
    e_PortNotAccessible = 2,
};

inline constexpr const char* c_PortTestFailedText =
    "The testing of the port was not successful, please check that no other application is using these ports "
    "and "
    "that the ports are accessible through your firewall and router";
inline constexpr const char* c_PortTestPassedText =
    "Success! The specified ports seem to be accessible from outside your local network.";

// How long each test waits for the service's probe.
struct PortTestWaits
{
    int32_t m_UdpReceiveMs = 1600; // each receive, started anew after a datagram that is no "PING"
    // Datagrams that are no "PING" restart the receive, but an endless stream of them must not hold the test.
    int32_t m_UdpTotalMs = 5000;
    int32_t m_TcpMs = 2000; // accept and "PING" together
};

// A numeric IPv4 address binds that address; anything else ("localhost" too) binds all addresses.
uint32_t BindAddressOf(const nrv::String& bindAddress);

bool TestUdpPort(const nrv::String& serviceUrl, const nrv::String& bindAddress, int32_t port,
                 const PortTestWaits& waits = {});
bool TestTcpPort(const nrv::String& serviceUrl, const nrv::String& bindAddress, int32_t port,
                 const PortTestWaits& waits = {});

// What one press of "Test Port Accessibility" tests.
struct PortTestPlan
{
    nrv::String m_BindAddress = "localhost";
    int32_t m_GamePort = 0;
    int32_t m_RawUdpPort = 0;
    int32_t m_QueryPort = 0;
    bool m_RconEnabled = false;
    int32_t m_RconPort = 0;
};

struct PortTestResults
{
    int32_t m_Game = e_PortNotTested;
    int32_t m_RawUdp = e_PortNotTested;
    int32_t m_Query = e_PortNotTested;
    int32_t m_Rcon = e_PortNotTested;

    bool AnyFailed() const
    {
        return m_Game == e_PortNotAccessible || m_RawUdp == e_PortNotAccessible ||
               m_Query == e_PortNotAccessible || m_Rcon == e_PortNotAccessible;
    }
};

// The three UDP tests and, when RCon is on, the TCP test, one after the other; progress is told the results
// after each step.
PortTestResults RunPortTest(const PortTestPlan& plan, const nrv::String& serviceUrl,
                            const std::function<void(const PortTestResults&)>& progress = {},
                            const PortTestWaits& waits = {});
