// Stand-in for the maker's bug server: accepts bug reports posted to it over HTTP, keeps each one as a file
// and answers the way it is told to, including the ways a broken server answers.
//
//   standin-bugserver --listen ADDRESS:PORT --store DIR [--answer MODE]
//
// MODE: success42 (default; "SUCCESS42"), success-space ("SUCCESS 42"), no-success, status-413, status-500,
// no-blank (an answer without a blank), silent (reads the report, never answers), close (reads the report and
// closes without an answer), endless-header (a status line and one header line that never ends, until the
// client goes away or ten minutes have passed). With port 0 the system picks one; the line "listening on
// ADDRESS:PORT" on standard output names it.
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr size_t kMaxRequest = 16 * 1024 * 1024;
constexpr int kReadBoundMs = 30000;
constexpr int kMaxConnections = 32;

std::string g_Store;
std::string g_Answer = "success42";
std::atomic<int> g_Count{0};
std::atomic<int> g_Open{0};

bool WriteFileAtomically(const std::string& path, const std::string& data)
{
    const std::string temporary = path + ".part";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    if (std::fclose(file) != 0 || !written)
        return false;
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

void SendText(int fd, const std::string& text)
{
    size_t at = 0;
    while (at < text.size())
    {
        const ssize_t sent = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        at += static_cast<size_t>(sent);
    }
}

// Reads the head and the body of one request; false when the peer goes away or stalls.
bool ReadRequest(int fd, std::string& head, std::string& body)
{
    std::string data;
    size_t headEnd = std::string::npos;
    size_t length = 0;
    for (;;)
    {
        if (headEnd == std::string::npos)
        {
            headEnd = data.find("\r\n\r\n");
            if (headEnd != std::string::npos)
            {
                head = data.substr(0, headEnd);
                const size_t field = head.find("Content-Length:");
                length =
                    field != std::string::npos ? std::strtoull(head.c_str() + field + 15, nullptr, 10) : 0;
                if (length > kMaxRequest)
                    return false;
            }
        }
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + length)
        {
            body = data.substr(headEnd + 4, length);
            return true;
        }
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, kReadBoundMs) <= 0)
            return false;
        char chunk[65536];
        const ssize_t got = recv(fd, chunk, sizeof(chunk), 0);
        if (got <= 0 || data.size() + static_cast<size_t>(got) > kMaxRequest + 65536)
            return false;
        data.append(chunk, static_cast<size_t>(got));
    }
}

// Stops when the client closes or stops reading for 10 s.
void SendEndlessHeader(int fd)
{
    timeval bound{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    const std::string start = "HTTP/1.1 200 OK\r\nX-Padding: ";
    if (send(fd, start.data(), start.size(), MSG_NOSIGNAL) <= 0)
        return;
    const std::string padding(65536, 'a');
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < end &&
           send(fd, padding.data(), padding.size(), MSG_NOSIGNAL) > 0)
    {
    }
}

std::string AnswerText()
{
    const auto http = [](const char* status, const std::string& body)
    {
        return std::string("HTTP/1.1 ") + status +
               "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    };
    if (g_Answer == "success-space")
        return http("200 OK", "SUCCESS 42\n");
    if (g_Answer == "no-success")
        return http("200 OK", "Thank you\n");
    if (g_Answer == "status-413")
        return http("413 Payload Too Large", "too large\n");
    if (g_Answer == "status-500")
        return http("500 Internal Server Error", "broken\n");
    if (g_Answer == "no-blank")
        return "garbage";
    return http("200 OK", "SUCCESS42\n");
}

void Serve(int fd)
{
    std::string head, body;
    if (ReadRequest(fd, head, body))
    {
        const int number = ++g_Count;
        const std::string base = g_Store + "/report-" + std::to_string(number);
        WriteFileAtomically(base + ".head", head + "\r\n");
        WriteFileAtomically(base + ".xml", body);
        if (g_Answer == "close")
        {
            // Goes away without a word.
        }
        else if (g_Answer == "endless-header")
            SendEndlessHeader(fd);
        else if (g_Answer == "silent")
        {
            // Holds the connection without a word until the peer gives up.
            char byte;
            pollfd entry{fd, POLLIN, 0};
            while (poll(&entry, 1, 600000) > 0 && recv(fd, &byte, 1, 0) > 0)
            {
            }
        }
        else
            SendText(fd, AnswerText());
    }
    close(fd);
    --g_Open;
}

bool ParseListen(const std::string& text, sockaddr_in& address)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    const long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return port >= 0 && port <= 65535 &&
           inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) == 1;
}
} // namespace

int main(int argc, char** argv)
{
    std::string listen;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--listen")
            listen = argv[i + 1];
        else if (option == "--store")
            g_Store = argv[i + 1];
        else if (option == "--answer")
            g_Answer = argv[i + 1];
    }
    sockaddr_in address{};
    if (g_Store.empty() || !ParseListen(listen, address))
    {
        std::fprintf(stderr, "usage: standin-bugserver --listen ADDRESS:PORT --store DIR [--answer MODE]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(server, 16) != 0)
    {
        std::fprintf(stderr, "standin-bugserver: cannot listen on %s: %s\n", listen.c_str(),
                     std::strerror(errno));
        return 1;
    }
    socklen_t size = sizeof(address);
    getsockname(server, reinterpret_cast<sockaddr*>(&address), &size);
    char host[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof(host));
    std::printf("listening on %s:%u\n", host, ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;)
    {
        const int client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        if (g_Open.load() >= kMaxConnections)
        {
            close(client);
            continue;
        }
        ++g_Open;
        std::thread(Serve, client).detach();
    }
}
