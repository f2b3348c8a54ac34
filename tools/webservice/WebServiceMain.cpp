// standin-webservice: the diagnostics service that tells a caller its address and whether its ports can be
// reached. It only ever reaches back to the address the HTTP request came from.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "WebService.h"

namespace
{
// Written only by OnSignal and polled by main's loop; sig_atomic_t makes the write from a signal
// handler well defined.
volatile sig_atomic_t g_Stop = 0;

void OnSignal(int)
{
    g_Stop = 1;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: standin-webservice --listen ADDRESS:PORT [--config FILE] [--set KEY=VALUE]...\n"
                 "                          [--port-file FILE] [--watch-pid PID]\n"
                 "Port 0 picks a free port; the chosen one is printed and written to the port file.\n");
}

bool ParseListen(const std::string& text, sockaddr_in& address)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    address = {};
    address.sin_family = AF_INET;
    const std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    char* end = nullptr;
    const long number = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || number < 0 || number > 65535)
        return false;
    address.sin_port = htons(static_cast<uint16_t>(number));
    return inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

bool ProcessExists(pid_t pid)
{
    // Signal 0 only probes; EPERM means the process exists but belongs to another user, so it
    // still counts as running.
    return kill(pid, 0) == 0 || errno == EPERM;
}

struct Options
{
    std::string m_Listen;
    std::string m_ConfigFile;
    std::vector<std::string> m_Overrides;
    std::string m_PortFile;
    pid_t m_WatchPid = 0;
};

// Every option takes a value, so a trailing option without one, or any unknown option, fails and
// main prints usage. --set may be repeated; a repeated --listen or other option keeps the last
// value. A non-numeric --watch-pid gives 0 through atoi.
bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (option == "--listen")
            options.m_Listen = value;
        else if (option == "--config")
            options.m_ConfigFile = value;
        else if (option == "--set")
            options.m_Overrides.push_back(value);
        else if (option == "--port-file")
            options.m_PortFile = value;
        else if (option == "--watch-pid")
            options.m_WatchPid = static_cast<pid_t>(std::atoi(value.c_str()));
        else
            return false;
    }
    return !options.m_Listen.empty();
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    sockaddr_in address{};
    if (!ParseOptions(argc, argv, options) || !ParseListen(options.m_Listen, address))
    {
        Usage();
        return 2;
    }
    webservice::ServiceConfig config;
    std::string error;
    if (!webservice::LoadConfig(options.m_ConfigFile, options.m_Overrides, config, error))
    {
        std::fprintf(stderr, "standin-webservice: %s\n", error.c_str());
        return 2;
    }
    // Ignored so a write to a client that has gone away returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);

    webservice::WebService service(config);
    if (!service.Start(address, error))
    {
        std::fprintf(stderr, "standin-webservice: %s: %s\n", options.m_Listen.c_str(), error.c_str());
        return 1;
    }
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    // GetPort returns the bound port, so with port 0 this prints the one actually chosen.
    std::printf("Listening on %s:%u\n", host, static_cast<unsigned>(service.GetPort()));
    std::fflush(stdout);
    if (!options.m_PortFile.empty())
    {
        // Written whole under another name first, so a reader never sees half a number.
        const std::string temporary = options.m_PortFile + ".tmp";
        std::ofstream(temporary) << service.GetPort() << "\n";
        // rename swaps the finished file in under its final name in one step.
        std::rename(temporary.c_str(), options.m_PortFile.c_str());
    }
    // Polls every 200 ms and ends on SIGTERM or SIGINT, or once the watched process is gone; a pid
    // of 0 or less disables watching.
    while (!g_Stop && (options.m_WatchPid <= 0 || ProcessExists(options.m_WatchPid)))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    service.Stop();
    return 0;
}
