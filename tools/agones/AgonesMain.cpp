// standin-agones: the Agones SDK server's REST interface as a game server's sidecar offers it, for the tests.
// Each call is one line of the log file: "METHOD PATH BODY -> STATUS". Knobs: a late start, refused calls,
// and silence (connections taken by the kernel, never answered).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <microhttpd.h>

namespace
{
// Set by OnSignal and polled by WaitForStop and the start-delay loop; sig_atomic_t is the type a
// handler may write.
volatile sig_atomic_t g_Stop = 0;

void OnSignal(int)
{
    g_Stop = 1;
}

struct Options
{
    // IPv4 ADDRESS:PORT, in the form ParseListen accepts.
    std::string m_Listen;
    std::string m_LogFile;
    int m_StartAfterMs = 0; // the port is opened only after this long
    int m_RefuseFirst = 0;  // the first N calls are answered 503
    bool m_Silent = false;  // connections are never answered
};

// The game server as the SDK server keeps it.
struct GameServer
{
    // Held around each call's handling and its log line.
    std::mutex m_Mutex;
    // Starts at Scheduled; POST /ready and POST /shutdown move it to Ready or Shutdown.
    std::string m_State = "Scheduled";
    // Keys are stored without a prefix; GameServerJson adds "agones.dev/sdk-" on output.
    std::map<std::string, std::string> m_Labels;
    // Calls still to refuse with 503, counted down by Handle.
    int m_Refusals = 0;
    FILE* m_Log = nullptr;
};

// Per-request body collector: created on the first OnRequest callback and deleted in OnCompleted.
struct Upload
{
    std::string m_Body;
};

// The value of "key" in a flat JSON object of strings; empty when absent.
std::string JsonField(const std::string& body, const std::string& key)
{
    // Finds the quoted key, then the first quote after the next colon, and takes the text up to
    // the following quote: in {"key":"a","value":"b"}, the key "value" gives b.
    const std::string quoted = "\"" + key + "\"";
    size_t at = body.find(quoted);
    if (at == std::string::npos)
        return {};
    at = body.find('"', body.find(':', at + quoted.size()));
    const size_t end = at == std::string::npos ? at : body.find('"', at + 1);
    return end == std::string::npos ? std::string() : body.substr(at + 1, end - at - 1);
}

std::string GameServerJson(GameServer& server)
{
    std::string labels;
    for (const auto& [key, value] : server.m_Labels)
        labels += std::string(labels.empty() ? "" : ",") + "\"agones.dev/sdk-" + key + "\":\"" + value + "\"";
    return "{\"object_meta\":{\"name\":\"standin-gameserver\",\"labels\":{" + labels +
           "}},\"status\":{\"state\":\"" + server.m_State + "\",\"address\":\"127.0.0.1\"}}";
}

// The answer's status and body for one whole call; under the lock.
unsigned Handle(GameServer& server, const std::string& method, const std::string& url,
                const std::string& body, std::string& answer)
{
    // Successful answers carry an empty object, except GET /gameserver.
    answer = "{}";
    // Refusals are spent before the path is looked at, so even an unknown path uses one up.
    if (server.m_Refusals > 0)
    {
        --server.m_Refusals;
        answer = "{\"error\":\"refused\"}";
        return MHD_HTTP_SERVICE_UNAVAILABLE;
    }
    if (method == "POST" && url == "/ready")
        server.m_State = "Ready";
    else if (method == "POST" && url == "/health")
        ;
    else if (method == "POST" && url == "/shutdown")
        server.m_State = "Shutdown";
    else if (method == "PUT" && url == "/metadata/label")
    {
        // A label without a key is refused with 400; a missing value is stored as empty text.
        const std::string key = JsonField(body, "key");
        if (key.empty())
            return MHD_HTTP_BAD_REQUEST;
        server.m_Labels[key] = JsonField(body, "value");
    }
    else if (method == "GET" && url == "/gameserver")
        answer = GameServerJson(server);
    else
        return MHD_HTTP_NOT_FOUND;
    return MHD_HTTP_OK;
}

// libmicrohttpd calls this several times per request: first with no state, then once per body
// chunk, then with size zero once the body is complete. Only that last call answers.
MHD_Result OnRequest(void* context, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char* data, size_t* size, void** state)
{
    auto& server = *static_cast<GameServer*>(context);
    // The first call only allocates the collector; answering here would come before the body.
    if (*state == nullptr)
    {
        *state = new Upload;
        return MHD_YES;
    }
    auto* upload = static_cast<Upload*>(*state);
    // Zeroing *size marks the chunk consumed; bytes beyond 4096 are dropped.
    if (*size > 0)
    {
        // A call's body is a few bytes of JSON.
        if (upload->m_Body.size() < 4096)
            upload->m_Body.append(data, std::min<size_t>(*size, 4096 - upload->m_Body.size()));
        *size = 0;
        return MHD_YES;
    }
    std::string answer;
    unsigned status = 0;
    {
        // One lock covers both the state change and the log line, so the log order matches the
        // order in which calls were handled.
        std::lock_guard lock(server.m_Mutex);
        status = Handle(server, method, url, upload->m_Body, answer);
        // Line breaks become spaces so each call stays one line of the log.
        std::string body = upload->m_Body;
        for (char& c : body)
            if (c == '\n' || c == '\r')
                c = ' ';
        std::fprintf(server.m_Log, "%s %s %s -> %u\n", method, url, body.c_str(), status);
        std::fflush(server.m_Log);
    }
    MHD_Response* response =
        MHD_create_response_from_buffer(answer.size(), answer.data(), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, "Content-Type", "application/json");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // Dropping this reference right after queueing is fine, because the queued response keeps its
    // own.
    MHD_destroy_response(response);
    return queued;
}

// Runs when each request ends, answered or not, so the collector is freed even if the client left
// mid-body.
void OnCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode)
{
    delete static_cast<Upload*>(*state);
    *state = nullptr;
}

bool ParseListen(const std::string& text, sockaddr_in& address)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    address = {};
    address.sin_family = AF_INET;
    char* end = nullptr;
    const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port <= 0 || port > 65535)
        return false;
    address.sin_port = htons(static_cast<uint16_t>(port));
    return inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) == 1;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    // Every option but --silent takes the next argument as its value. An unknown option or a
    // missing value fails, as does lacking --listen or --log; atoi turns non-numbers into 0,
    // meaning no delay or no refusals.
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--silent")
        {
            options.m_Silent = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (option == "--listen")
            options.m_Listen = value;
        else if (option == "--log")
            options.m_LogFile = value;
        else if (option == "--start-after-ms")
            options.m_StartAfterMs = std::atoi(value.c_str());
        else if (option == "--refuse-first")
            options.m_RefuseFirst = std::atoi(value.c_str());
        else
            return false;
    }
    return !options.m_Listen.empty() && !options.m_LogFile.empty();
}

void WaitForStop()
{
    // Checked every 100 ms, so stopping takes up to that long after a signal.
    while (!g_Stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Silence: the kernel completes each connection into the backlog, nobody ever reads or answers.
int RunSilent(const sockaddr_in& address)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    // Connections are never accepted; the kernel completes them into a backlog of 64, where they
    // wait until the clients give up.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 64) != 0)
    {
        std::perror("standin-agones: listen");
        return 1;
    }
    std::printf("Listening silently\n");
    std::fflush(stdout);
    WaitForStop();
    close(fd);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    sockaddr_in address{};
    if (!ParseOptions(argc, argv, options) || !ParseListen(options.m_Listen, address))
    {
        std::fprintf(stderr, "usage: standin-agones --listen ADDRESS:PORT --log FILE [--start-after-ms MS]\n"
                             "                      [--refuse-first N] [--silent]\n");
        return 2;
    }
    // A signal only sets the flag, so the daemon is stopped and the log closed in order; SIGPIPE
    // is ignored so that writes to vanished clients fail instead of ending the process.
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    signal(SIGPIPE, SIG_IGN);
    GameServer server;
    server.m_Refusals = options.m_RefuseFirst;
    // Opened for append, so repeated runs against the same file add to it.
    server.m_Log = std::fopen(options.m_LogFile.c_str(), "a");
    if (server.m_Log == nullptr)
    {
        std::perror(options.m_LogFile.c_str());
        return 1;
    }
    // The delay sleeps in 50 ms steps so a signal cuts it short; until it ends nothing listens on
    // the port, and clients meet a refused connection.
    for (int waited = 0; waited < options.m_StartAfterMs && !g_Stop; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (options.m_Silent)
        return RunSilent(address);
    MHD_Daemon* daemon =
        MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, &OnRequest,
                         &server, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted,
                         nullptr, MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
    if (daemon == nullptr)
    {
        std::fprintf(stderr, "standin-agones: cannot listen on %s\n", options.m_Listen.c_str());
        return 1;
    }
    std::printf("Listening on %s\n", options.m_Listen.c_str());
    std::fflush(stdout);
    WaitForStop();
    // The daemon stops before the log closes, so OnRequest never writes to a closed file.
    MHD_stop_daemon(daemon);
    std::fclose(server.m_Log);
    return 0;
}
