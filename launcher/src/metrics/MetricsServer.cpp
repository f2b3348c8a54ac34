/*
 * Serves one text over HTTP on libmicrohttpd's own polling thread. The launcher's thread replaces
 * the text with SetText while OnRequest, on the polling thread, reads it through GetText. The
 * mutex guards only the swap of a shared pointer, so a request keeps the text it took alive while
 * the text is copied. Start parses the address, loads the library and starts the daemon; Stop ends
 * it and is also called by Start and the destructor.
 */
#include "MetricsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "HttpdLibrary.h"

namespace
{
// Limits given to the daemon: 16 connections in all, 8 from one address, 2 s of idle time, and 16
// KiB of memory per connection.
constexpr unsigned c_ConnectionLimit = 16;
constexpr unsigned c_PerAddressLimit = 8;
constexpr unsigned c_TimeoutSeconds = 2;
constexpr size_t c_RequestMemory = 16 * 1024;

MHD_Result Answer(MHD_Connection* connection, unsigned status, const std::string& body, const char* type)
{
    const HttpdLibrary& httpd = *Httpd();
    MHD_Response* response =
        httpd.m_CreateResponseFromBuffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    httpd.m_AddResponseHeader(response, "Content-Type", type);
    const MHD_Result queued = httpd.m_QueueResponse(connection, status, response);
    httpd.m_DestroyResponse(response);
    return queued;
}

MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url, const char* method, const char*,
                     const char*, size_t* uploadSize, void** state)
{
    static int s_HeadersSeen;
    // The first call brings only the headers. Returning yes with a non-null state asks for the
    // next call, and the static's address serves only as that marker.
    if (*state == nullptr)
    {
        *state = &s_HeadersSeen;
        return MHD_YES;
    }
    // A body is never read: it is dropped unseen, and the request answered as if it had none.
    if (*uploadSize != 0)
    {
        *uploadSize = 0;
        return MHD_YES;
    }
    const std::string verb = method ? method : "";
    if (verb != "GET" && verb != "HEAD")
        return Answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed\n", "text/plain");
    if (url == nullptr || std::strcmp(url, "/metrics") != 0)
        return Answer(connection, MHD_HTTP_NOT_FOUND, "not found: the metrics are at /metrics\n",
                      "text/plain");
    const std::shared_ptr<const std::string> text = static_cast<MetricsServer*>(self)->GetText();
    return Answer(connection, MHD_HTTP_OK, *text, "text/plain; version=0.0.4; charset=utf-8");
}

bool ParseListen(const std::string& listen, sockaddr_storage& address, socklen_t& length)
{
    // The last colon splits off the port, so "[::1]:9100" gives host "[::1]" and port 9100. Port 0
    // is accepted, and a host in brackets is read as IPv6 without its brackets.
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string host = listen.substr(0, colon);
    const std::string portText = listen.substr(colon + 1);
    char* end = nullptr;
    const long port = std::strtol(portText.c_str(), &end, 10);
    if (portText.empty() || *end != '\0' || port < 0 || port > 65535)
        return false;
    address = {};
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    {
        auto* ip6 = reinterpret_cast<sockaddr_in6*>(&address);
        ip6->sin6_family = AF_INET6;
        ip6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
        return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &ip6->sin6_addr) == 1;
    }
    auto* ip4 = reinterpret_cast<sockaddr_in*>(&address);
    ip4->sin_family = AF_INET;
    ip4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof(sockaddr_in);
    return inet_pton(AF_INET, host.c_str(), &ip4->sin_addr) == 1;
}
} // namespace

MetricsServer::~MetricsServer()
{
    Stop();
}

bool MetricsServer::Start(const std::string& listen, std::string& error)
{
    Stop();
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!ParseListen(listen, address, length))
    {
        error = "'" + listen + "' is not ADDRESS:PORT (an IPv4 address, or an IPv6 one in brackets)";
        return false;
    }
    const HttpdLibrary* httpd = Httpd();
    if (httpd == nullptr)
    {
        error = "libmicrohttpd cannot be loaded (Debian package libmicrohttpd12)";
        return false;
    }
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    if (address.ss_family == AF_INET6)
        flags |= MHD_USE_IPv6;
    const uint16_t port =
        ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    m_Daemon = httpd->m_StartDaemon(flags, port, nullptr, nullptr, &OnRequest, this, MHD_OPTION_SOCK_ADDR,
                                    &address, MHD_OPTION_CONNECTION_LIMIT, c_ConnectionLimit,
                                    MHD_OPTION_PER_IP_CONNECTION_LIMIT, c_PerAddressLimit,
                                    MHD_OPTION_CONNECTION_TIMEOUT, c_TimeoutSeconds,
                                    MHD_OPTION_CONNECTION_MEMORY_LIMIT, c_RequestMemory, MHD_OPTION_END);
    if (m_Daemon == nullptr)
    {
        error = "cannot listen on " + listen + " (address in use, or not one of this machine's)";
        return false;
    }
    // With port 0 the system picks the port; asking the daemon gives the real one, and otherwise
    // the requested one is kept.
    const MHD_DaemonInfo* info = httpd->m_GetDaemonInfo(m_Daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_Port = info ? info->port : port;
    return true;
}

void MetricsServer::Stop()
{
    if (m_Daemon == nullptr)
        return;
    // Httpd() is non-null here, since m_Daemon is set only after the library was loaded.
    Httpd()->m_StopDaemon(m_Daemon);
    m_Daemon = nullptr;
    m_Port = 0;
}

void MetricsServer::SetText(std::string text)
{
    // The string is wrapped before the lock is taken, so the lock covers only the pointer swap.
    auto shared = std::make_shared<const std::string>(std::move(text));
    std::lock_guard lock(m_Mutex);
    m_Text = std::move(shared);
}

std::shared_ptr<const std::string> MetricsServer::GetText() const
{
    std::lock_guard lock(m_Mutex);
    return m_Text;
}
