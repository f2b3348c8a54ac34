#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HookReceiver.h"
#include "ReachBack.h"
#include "PublishedFileDetails.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace webservice
{

// How the service answers; the defaults behave like a well-run public service.
struct ServiceConfig
{
    enum class Reply
    {
        e_Normal,
        e_Silent,  // the request is read, then nothing until silent_ms have passed
        e_Close,   // the connection is closed without an answer
        e_Flood,   // a body of flood_bytes
        e_Endless, // a body without end, until the client goes away (at most endless_s)
    };
    Reply m_Reply = Reply::e_Normal;
    unsigned m_HttpStatus = 200;
    int m_SilentMs = 30000;
    uint64_t m_FloodBytes = 1 << 20;
    int m_EndlessS = 600;
    int m_ConnectionS = 60;              // the longest a connection may stay, whatever the caller does
    std::optional<std::string> m_IpBody; // unset: the caller's address
    ReachBackPlan m_ReachBack;
    HookConfig m_Hooks;
    WorkshopConfig m_Workshop;
};

// Reads the knobs ("key=value" lines of the file, then "key=value" texts given on the command line).
bool LoadConfig(const std::string& file, const std::vector<std::string>& overrides, ServiceConfig& config,
                std::string& error);

// The diagnostics service: "/ip.php", "/tcp.php?port=N", "/udp.php?port=N" over HTTP/1.1.
class WebService
{
public:
    explicit WebService(ServiceConfig config) : m_Config(std::move(config)) {}
    ~WebService() { Stop(); }
    WebService(const WebService&) = delete;
    WebService& operator=(const WebService&) = delete;

    // Listens on the IPv4 address and port (0 picks a free one).
    bool Start(const sockaddr_in& address, std::string& error);
    uint16_t GetPort() const { return m_Port; }
    // Ends every wait of the requests in progress, then the daemon.
    void Stop();

    // One request, on the connection's own thread; false closes the connection without an answer.
    bool HandleRequest(MHD_Connection* connection, const std::string& url, const std::string& method);
    // Every call of the handler for the Steam Web API's item details (PublishedFileDetails.cpp).
    int HandleWorkshopRequest(MHD_Connection* connection, const char* method, const char* upload,
                              size_t* uploadSize, void** state);
    // Connections opened and closed, so that one held past its lifetime can be ended.
    void ConnectionOpened(MHD_Connection* connection);
    void ConnectionClosed(MHD_Connection* connection);
    HookReceiver& Hooks() { return m_HookReceiver; }

private:
    void EndOverdueConnections();

    bool AnswerPortCheck(MHD_Connection* connection, const std::string& url, std::string& body);
    void WaitSilently();

    ServiceConfig m_Config;
    MHD_Daemon* m_Daemon = nullptr;
    uint16_t m_Port = 0;
    std::atomic<bool> m_Stopping{false};
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    struct OpenConnection
    {
        int m_Fd = -1;
        std::chrono::steady_clock::time_point m_Deadline;
    };
    std::mutex m_ConnectionsMutex; // also held while the daemon closes a connection's socket
    std::map<MHD_Connection*, OpenConnection> m_Connections;
    std::thread m_Reaper;
    HookReceiver m_HookReceiver{m_Config.m_Hooks, m_Stopping};
};

} // namespace webservice
