#pragma once

#include <string>
#include <vector>

// The server's UDP sockets (game port, raw UDP port, query port). Holding them is what keeps other programs,
// the launcher's port test among them, from binding those ports while the server runs.
namespace standin
{
class UdpPorts
{
public:
    ~UdpPorts() { Close(); }

    // Binds every port on the address (empty: all addresses); on failure nothing stays bound.
    bool Bind(const std::string& address, const std::vector<int>& ports, std::string& error);
    // Waits up to the time for datagrams and drops them: the stand-in has no players to answer.
    void Drain(int timeoutMs);
    void Close();

private:
    std::vector<int> m_Sockets;
};
} // namespace standin
