/*
 * Runs the HTTP diagnostics service on libmicrohttpd, where each connection's own thread calls
 * OnRequest. OnRequest sends workshop and hook paths to their own handlers, lets through only GET
 * and HEAD without a body, and leaves the answer to HandleRequest: "/ip.php", the two port checks
 * or 404, given in the configured reply style. OnConnection passes opens and closes to
 * ConnectionOpened and ConnectionClosed, which keep each connection's socket and deadline in a map
 * under m_ConnectionsMutex; the reaper thread started by Start scans that map every 250 ms. Stop
 * sets m_Stopping and signals m_Wake, which ends the reaper, the silent waits and the reach-back
 * waits before the daemon stops.
 */
#include "WebService.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <microhttpd.h>

#include "Knobs.h"

namespace webservice
{

namespace
{
// Limits that keep a public service cheap: few connections, small requests, idle connections dropped.
constexpr unsigned e_ConnectionLimit = 64;
// Each address may hold at most 16 of the 64 connections, so four callers at their limit fill the
// service.
constexpr unsigned e_PerAddressLimit = 16;
constexpr unsigned e_IdleTimeoutS = 10;
constexpr size_t e_RequestMemory = 32 * 1024;
// Upper clamp of silent_ms; because ConnectionOpened stretches a silent connection's lifetime to
// silent_ms/1000 + 5 s, this also caps that lifetime at 125 s.
constexpr int e_MaxSilentMs = 120000;
// The flood_bytes cap: 256 MiB.
constexpr uint64_t e_MaxFloodBytes = 256ull << 20;

// Serializes Print across the per-connection threads and the reaper, so log lines never
// interleave.
std::mutex g_PrintMutex;

// Text from the caller, as one line of the request log: a decoded line break could forge a second line.
std::string Printable(const std::string& text)
{
    // Control bytes and DEL become \xHH, so a CR LF decoded from the URL shows as \x0D\x0A and the
    // entry stays on one line; bytes 0x80 and above pass unchanged.
    std::string shown;
    for (unsigned char c : text)
    {
        if (c < 0x20 || c == 0x7F)
        {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        }
        else
            shown += static_cast<char>(c);
    }
    return shown;
}

void Print(const std::string& line)
{
    std::lock_guard lock(g_PrintMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Copies the peer address into caller as the exact sockaddr_in or sockaddr_in6, and its text form
// into text; a missing address or any other family gives false and leaves text untouched.
bool CallerAddress(MHD_Connection* connection, sockaddr_storage& caller, std::string& text)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr)
        return false;
    // Zeroed first so the part of the storage beyond the copied struct is zero.
    caller = {};
    const sockaddr* address = info->client_addr;
    char buffer[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
    {
        std::memcpy(&caller, address, sizeof(sockaddr_in));
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, buffer, sizeof buffer);
    }
    else if (address->sa_family == AF_INET6)
    {
        std::memcpy(&caller, address, sizeof(sockaddr_in6));
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, buffer,
                  sizeof buffer);
    }
    else
        return false;
    text = buffer;
    return true;
}

// A port as the service accepts it: 1 to 65535 in plain decimal.
bool ParsePort(const char* text, uint16_t& port)
{
    // More than five characters cannot be a valid port, and the limit also keeps value at most
    // 99999 before the range check. Leading zeros count toward the five: "08080" parses as 8080,
    // but "008080" fails.
    if (text == nullptr || *text == '\0' || std::strlen(text) > 5)
        return false;
    unsigned value = 0;
    for (const char* c = text; *c; ++c)
    {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(*c - '0');
    }
    // "0" passes the digit loop and is rejected here, as is anything from 65536 to 99999.
    if (value < 1 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// Content reader for the flood reply. total is the heap byte count handed over by HandleRequest,
// and each call fills up to max bytes with 'A' until position reaches it; 1 MiB read in 16384-byte
// blocks ends after 64 full calls.
ssize_t ReadFlood(void* total, uint64_t position, char* buffer, size_t max)
{
    const uint64_t size = *static_cast<uint64_t*>(total);
    if (position >= size)
        return MHD_CONTENT_READER_END_OF_STREAM;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(max, size - position));
    std::memset(buffer, 'A', count);
    return static_cast<ssize_t>(count);
}

// Frees that count once the daemon is finished with the response.
void FreeFlood(void* total)
{
    delete static_cast<uint64_t*>(total);
}

// An endless body still ends some time, so that a client that reads for ever cannot hold the service.
ssize_t ReadEndless(void* end, uint64_t, char* buffer, size_t max)
{
    // end is the absolute steady-clock deadline set in HandleRequest; until it passes, every call
    // fills the whole buffer, whatever the position.
    if (std::chrono::steady_clock::now() >= *static_cast<std::chrono::steady_clock::time_point*>(end))
        return MHD_CONTENT_READER_END_OF_STREAM;
    std::memset(buffer, 'A', max);
    return static_cast<ssize_t>(max);
}

void FreeEndless(void* end)
{
    delete static_cast<std::chrono::steady_clock::time_point*>(end);
}

// Takes ownership of response and drops this reference once it is queued, leaving the daemon's own
// reference. A null response (creation failed) gives false, which the caller turns into MHD_NO and
// a closed connection.
bool Queue(MHD_Connection* connection, unsigned status, MHD_Response* response)
{
    if (response == nullptr)
        return false;
    MHD_add_response_header(response, "Content-Type", "text/plain");
    const bool queued = MHD_queue_response(connection, status, response) == MHD_YES;
    MHD_destroy_response(response);
    return queued;
}

bool QueueText(MHD_Connection* connection, unsigned status, const std::string& body)
{
    // MUST_COPY makes the daemon copy the bytes, so body may go away as soon as this returns.
    return Queue(
        connection, status,
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY));
}

// The daemon's access handler, called several times for one request on the connection's thread:
// first with *state null once the headers are in, then with any upload data, and finally with
// *uploadSize zero to produce the answer.
MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url, const char* method, const char*,
                     const char* uploadData, size_t* uploadSize, void** state)
{
    // Only its address is used, as a non-null marker in *state meaning "headers checked"; nothing
    // is stored in it, so every connection can share it.
    static int s_HeadersSeen;
    // Workshop requests skip the method and body checks below; their handler receives the raw
    // upload and state.
    if (IsWorkshopRequest(url))
        return static_cast<MHD_Result>(static_cast<WebService*>(self)->HandleWorkshopRequest(
            connection, method, uploadData, uploadSize, state));
    const std::string verb = method ? method : "";
    if (HookReceiver::IsHookPath(url))
        return static_cast<WebService*>(self)->Hooks().OnRequest(connection, url, verb, uploadData, uploadSize,
                                                                 state);
    // This branch runs on the first call, so a refused method or announced body is answered before
    // any body bytes are read.
    if (*state == nullptr)
    {
        *state = &s_HeadersSeen;
        // Only GET and HEAD are served; a body is never read.
        if (verb != "GET" && verb != "HEAD")
            return QueueText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed\n") ? MHD_YES
                                                                                              : MHD_NO;
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
        // Any Content-Length other than the exact text "0" counts as a body, so "00" is refused
        // too; so does any Transfer-Encoding header.
        const bool body =
            (length != nullptr && std::strcmp(length, "0") != 0) ||
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding") != nullptr;
        if (body)
            return QueueText(connection, MHD_HTTP_CONTENT_TOO_LARGE, "request bodies are not accepted\n")
                       ? MHD_YES
                       : MHD_NO;
        // Returning MHD_YES with nothing queued makes the daemon call again for the answer.
        return MHD_YES;
    }
    // Upload data that arrives anyway is thrown away by marking it consumed; the answer waits for
    // the call that has nothing left.
    if (*uploadSize != 0)
    {
        *uploadSize = 0;
        return MHD_YES;
    }
    // false becomes MHD_NO, which closes the connection without an answer; the close and silent
    // replies use this.
    return static_cast<WebService*>(self)->HandleRequest(connection, url ? url : "", verb) ? MHD_YES : MHD_NO;
}

// Every code other than STARTED is treated as a close.
void OnConnection(void* self, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
{
    auto* service = static_cast<WebService*>(self);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        service->ConnectionOpened(connection);
    else
        service->ConnectionClosed(connection);
}

// Clamps the knob into [low, high] before narrowing to int, so a huge value cannot wrap; for
// example http_status=999 becomes 599.
int ToInt(const standin::Knobs& knobs, const char* key, long long fallback, long long low, long long high)
{
    return static_cast<int>(std::clamp(knobs.GetInt(key, fallback), low, high));
}
} // namespace

bool LoadConfig(const std::string& file, const std::vector<std::string>& overrides, ServiceConfig& config,
                std::string& error)
{
    // The file is read first, then each command-line override in the order given.
    standin::Knobs knobs("WEBSERVICE_");
    if (!file.empty())
        knobs.LoadFile(file);
    for (const std::string& line : overrides)
        knobs.Parse(line);
    // Lower-cased first, so "Silent" and "SILENT" both select e_Silent; any other name stops the
    // load with an error listing the choices.
    const std::string reply = standin::ToLower(knobs.GetString("reply", "normal"));
    if (reply == "normal")
        config.m_Reply = ServiceConfig::Reply::e_Normal;
    else if (reply == "silent")
        config.m_Reply = ServiceConfig::Reply::e_Silent;
    else if (reply == "close")
        config.m_Reply = ServiceConfig::Reply::e_Close;
    else if (reply == "flood")
        config.m_Reply = ServiceConfig::Reply::e_Flood;
    else if (reply == "endless")
        config.m_Reply = ServiceConfig::Reply::e_Endless;
    else
    {
        error = "unknown reply '" + reply + "' (normal, silent, close, flood, endless)";
        return false;
    }
    config.m_HttpStatus = static_cast<unsigned>(ToInt(knobs, "http_status", 200, 100, 599));
    config.m_SilentMs = ToInt(knobs, "silent_ms", 30000, 0, e_MaxSilentMs);
    // A negative flood_bytes becomes 0 and anything above the cap becomes 256 MiB; the default is
    // 1 MiB.
    config.m_FloodBytes = std::min<uint64_t>(
        static_cast<uint64_t>(std::max(0LL, knobs.GetInt("flood_bytes", 1 << 20))), e_MaxFloodBytes);
    config.m_EndlessS = ToInt(knobs, "endless_s", 600, 1, 3600);
    config.m_ConnectionS = ToInt(knobs, "connection_s", 60, 1, 3600);
    // Only a set ip_body replaces the caller's address as the /ip.php answer, and its C escapes
    // are decoded.
    if (auto body = knobs.Find("ip_body"))
        config.m_IpBody = Unescape(*body);
    config.m_ReachBack.m_Enabled = knobs.GetBool("callback", true);
    config.m_ReachBack.m_DelayMs = ToInt(knobs, "callback_delay_ms", 0, 0, e_MaxDelayMs);
    config.m_ReachBack.m_GapMs = ToInt(knobs, "callback_gap_ms", 0, 0, e_MaxDelayMs);
    config.m_ReachBack.m_Payloads = ParsePayloads(knobs.GetString("callback_payloads", "PING"));
    // The hook settings also receive the already clamped silent_ms.
    config.m_Hooks = LoadHookConfig(knobs, config.m_SilentMs);
    LoadWorkshopConfig(knobs, config.m_Workshop);
    return true;
}

bool WebService::Start(const sockaddr_in& address, std::string& error)
{
    // One thread per connection, so a handler that blocks in a silent wait or a reach-back does
    // not stall the other connections.
    const unsigned flags =
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
    // The same this goes to both the access handler and the connection notifier;
    // MHD_OPTION_SOCK_ADDR fixes the bound address as well as the port.
    m_Daemon = MHD_start_daemon(
        flags, ntohs(address.sin_port), nullptr, nullptr, &OnRequest, this, MHD_OPTION_SOCK_ADDR, &address,
        MHD_OPTION_CONNECTION_LIMIT, e_ConnectionLimit, MHD_OPTION_PER_IP_CONNECTION_LIMIT, e_PerAddressLimit,
        MHD_OPTION_CONNECTION_TIMEOUT, e_IdleTimeoutS, MHD_OPTION_CONNECTION_MEMORY_LIMIT, e_RequestMemory,
        MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, this, MHD_OPTION_END);
    if (m_Daemon == nullptr)
    {
        error = "cannot listen there (address in use or not local?)";
        return false;
    }
    // The reaper waits on m_Wake with m_Mutex, the same pair WaitSilently uses, so Stop's single
    // notify_all wakes both; a timed-out wait checks deadlines.
    m_Reaper = std::thread(
        [this]
        {
            std::unique_lock lock(m_Mutex);
            while (
                !m_Wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_Stopping.load(); }))
                EndOverdueConnections();
        });
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_Daemon, MHD_DAEMON_INFO_BIND_PORT);
    // With port 0 the chosen port is read back from the daemon; if that lookup fails, the
    // requested number is kept.
    m_Port = info ? info->port : ntohs(address.sin_port);
    return true;
}

// A second call does nothing because m_Daemon is null by then. m_Stopping is set under m_Mutex so
// a waiter cannot miss it between checking its predicate and sleeping. The reaper is joined before
// the daemon stops.
void WebService::Stop()
{
    if (m_Daemon == nullptr)
        return;
    {
        std::lock_guard lock(m_Mutex);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    if (m_Reaper.joinable())
        m_Reaper.join();
    MHD_stop_daemon(m_Daemon);
    m_Daemon = nullptr;
}

// The idle bound restarts with every byte, so a caller that trickles could hold a connection for ever;
// each connection also has a lifetime. The silent and endless answers may ask for longer.
void WebService::ConnectionOpened(MHD_Connection* connection)
{
    // The descriptor is kept so the reaper can shut the socket down from outside the connection's
    // thread.
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    int seconds = m_Config.m_ConnectionS;
    // For example, silent_ms 30000 gives 35 s, less than the default 60 s, so the lifetime stays
    // 60 s; silent_ms 120000 gives 125 s.
    if (m_Config.m_Reply == ServiceConfig::Reply::e_Silent)
        seconds = std::max(seconds, m_Config.m_SilentMs / 1000 + 5);
    else if (m_Config.m_Reply == ServiceConfig::Reply::e_Endless)
        seconds = std::max(seconds, m_Config.m_EndlessS + 5);
    std::lock_guard lock(m_ConnectionsMutex);
    // Without a descriptor the entry is still recorded, but the reaper skips it because m_Fd is
    // -1.
    m_Connections[connection] = {info ? info->connect_fd : -1,
                                 std::chrono::steady_clock::now() + std::chrono::seconds(seconds)};
}

void WebService::ConnectionClosed(MHD_Connection* connection)
{
    // The hook receiver is told first; the entry is then removed under the lock that
    // EndOverdueConnections holds while it uses descriptors.
    m_HookReceiver.Forget(connection);
    std::lock_guard lock(m_ConnectionsMutex);
    m_Connections.erase(connection);
}

// The daemon closes a socket only after telling ConnectionClosed, which waits for this lock: the descriptor
// cannot be another socket by now.
void WebService::EndOverdueConnections()
{
    // Entries already shut down carry m_Fd -1, so each overdue connection is reported and shut
    // only once; only ConnectionClosed removes entries.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_ConnectionsMutex);
    for (auto& [connection, open] : m_Connections)
    {
        if (open.m_Fd < 0 || now < open.m_Deadline)
            continue;
        Print("a connection held past " + std::to_string(m_Config.m_ConnectionS) + " s was ended");
        // shutdown, not close: the descriptor stays the daemon's, whose connection thread then
        // sees the connection end and closes it itself.
        shutdown(open.m_Fd, SHUT_RDWR);
        open.m_Fd = -1;
    }
}

// Returns after silent_ms, or earlier as soon as Stop sets m_Stopping.
void WebService::WaitSilently()
{
    std::unique_lock lock(m_Mutex);
    m_Wake.wait_for(lock, std::chrono::milliseconds(m_Config.m_SilentMs),
                    [this] { return m_Stopping.load(); });
}

bool WebService::HandleRequest(MHD_Connection* connection, const std::string& url, const std::string& method)
{
    sockaddr_storage caller{};
    std::string callerText;
    if (!CallerAddress(connection, caller, callerText))
        return false;
    // At most 16 bytes of the port argument are logged, and the whole line passes through
    // Printable, so a long or control-laden query cannot bloat or split the log entry.
    const char* port = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "port");
    const std::string line =
        Printable(method + " " + url + (port ? "?port=" + std::string(port).substr(0, 16) : "")) + " from " +
        callerText;
    if (m_Config.m_Reply == ServiceConfig::Reply::e_Close)
    {
        Print(line + ": closed without an answer");
        return false;
    }
    if (m_Config.m_Reply == ServiceConfig::Reply::e_Silent)
    {
        Print(line + ": silent");
        WaitSilently();
        // The silent reply still closes the connection without an answer, but only after the wait.
        return false;
    }
    std::string body;
    unsigned status = m_Config.m_HttpStatus;
    // Paths are compared exactly, so "/ip.php/" or any query-only variant of another path gets
    // 404.
    if (url == "/ip.php")
        body = m_Config.m_IpBody.value_or(callerText);
    else if (url == "/tcp.php" || url == "/udp.php")
    {
        // A bad port gives status 400 with "bad port"; otherwise the configured status goes out
        // with the check's result.
        if (!AnswerPortCheck(connection, url, body))
            status = MHD_HTTP_BAD_REQUEST;
    }
    else
    {
        status = MHD_HTTP_NOT_FOUND;
        body = "not found\n";
    }
    // Only the body's first line is logged.
    Print(line + ": " + std::to_string(status) + " " + body.substr(0, body.find('\n')));
    // Flood and endless replies keep the status but replace the body with 'A's, so the body
    // computed above appears only in the log; each gets its own heap state, freed by the matching
    // free callback.
    if (m_Config.m_Reply == ServiceConfig::Reply::e_Flood)
        return Queue(connection, status,
                     MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16384, &ReadFlood,
                                                       new uint64_t(m_Config.m_FloodBytes), &FreeFlood));
    if (m_Config.m_Reply == ServiceConfig::Reply::e_Endless)
        return Queue(connection, status,
                     MHD_create_response_from_callback(
                         MHD_SIZE_UNKNOWN, 16384, &ReadEndless,
                         new std::chrono::steady_clock::time_point(std::chrono::steady_clock::now() +
                                                                   std::chrono::seconds(m_Config.m_EndlessS)),
                         &FreeEndless));
    return QueueText(connection, status, body);
}

// Returns false only for a bad port; a reach-back that fails still answers "not accessible" and
// returns true. The reach-back blocks this connection's thread, and m_Stopping lets Stop cut it
// short.
bool WebService::AnswerPortCheck(MHD_Connection* connection, const std::string& url, std::string& body)
{
    uint16_t port = 0;
    if (!ParsePort(MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "port"), port))
    {
        body = "bad port\n";
        return false;
    }
    sockaddr_storage caller{};
    std::string callerText;
    CallerAddress(connection, caller, callerText);
    // Only the two port-check paths reach here, so any path other than "/tcp.php" means UDP.
    const bool open = url == "/tcp.php" ? ReachBackTcp(caller, port, m_Config.m_ReachBack, m_Stopping)
                                        : ReachBackUdp(caller, port, m_Config.m_ReachBack, m_Stopping);
    body = open ? "accessible\n" : "not accessible\n";
    return true;
}

} // namespace webservice
