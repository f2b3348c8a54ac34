#pragma once

#include <sys/socket.h>

#include <atomic>
#include <string>
#include <vector>

// The port check's reach-back to the caller: "PING" to the port, then a bounded wait for "PONG".
namespace webservice
{

struct ReachBackPlan
{
    bool m_Enabled = true;
    int m_DelayMs = 0;                           // before the connect or the first datagram
    int m_GapMs = 0;                             // before each payload (after the connect for TCP)
    std::vector<std::string> m_Payloads{"PING"}; // one datagram or one write each
};

// The bounds that keep one request's work small, whatever the caller does.
constexpr int e_ConnectTimeoutMs = 2000;
constexpr int e_PongTimeoutMs = 2000;
constexpr int e_MaxDelayMs = 10000;
constexpr size_t e_MaxReplyBytes = 64;
constexpr size_t e_MaxPayloads = 8;
constexpr size_t e_MaxPayloadBytes = 512;

// Reaches the caller's own address (the HTTP peer; its port is replaced) and answers whether "PONG" came
// back. stop ends every wait early (the service is closing).
bool ReachBackTcp(const sockaddr_storage& caller, uint16_t port, const ReachBackPlan& plan,
                  const std::atomic<bool>& stop);
bool ReachBackUdp(const sockaddr_storage& caller, uint16_t port, const ReachBackPlan& plan,
                  const std::atomic<bool>& stop);

// "PING,XPING" with C escapes (\n, \r, \t, \\, \xHH) into the payloads, each cut to e_MaxPayloadBytes.
std::vector<std::string> ParsePayloads(const std::string& text);
// C escapes of a knob's text.
std::string Unescape(const std::string& text);

} // namespace webservice
