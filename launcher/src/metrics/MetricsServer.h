#pragma once

#include <memory>
#include <mutex>
#include <string>

struct MHD_Daemon;

// Serves the metrics text on GET /metrics (libmicrohttpd, one polling thread). Bounded as the control
// socket is: few connections, small requests, each connection done within a couple of seconds.
class MetricsServer
{
public:
    MetricsServer() = default;
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // "ADDRESS:PORT" (IPv4 or [IPv6]); port 0 picks a free one. False with a sentence when it cannot listen.
    bool Start(const std::string& listen, std::string& error);
    void Stop();
    uint16_t GetPort() const { return m_Port; }
    void SetText(std::string text);
    std::shared_ptr<const std::string> GetText() const;

private:
    MHD_Daemon* m_Daemon = nullptr;
    uint16_t m_Port = 0;
    mutable std::mutex m_Mutex;
    std::shared_ptr<const std::string> m_Text = std::make_shared<const std::string>();
};
