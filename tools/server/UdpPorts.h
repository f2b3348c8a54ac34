#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <netinet/in.h>

// The server's UDP sockets (game port, raw UDP port, query port). Holding them is what keeps other programs,
// the launcher's port test among them, from binding those ports while the server runs.
namespace standin
{
class QueryResponder;

class UdpPorts
{
public:
    ~UdpPorts() { Close(); }

    // Binds every port on the address (empty: all addresses); on failure nothing stays bound. The last port
    // is the query port.
    bool Bind(const std::string& address, const std::vector<int>& ports, std::string& error);
    // Waits up to the time for datagrams: the query port's are answered through the responder (when given),
    // the others dropped, as the stand-in has no players to serve.
    void Serve(int timeoutMs, QueryResponder* responder, double uptimeSeconds);
    void Close();

private:
    struct Outgoing
    {
        std::chrono::steady_clock::time_point m_Due;
        sockaddr_in m_Peer;
        std::string m_Bytes;
    };
    void Answer(int fd, QueryResponder& responder, double uptimeSeconds);
    void SendDue();

    std::vector<int> m_Sockets;
    std::vector<Outgoing> m_Outgoing; // delayed answers
};
} // namespace standin
