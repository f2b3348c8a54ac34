#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

// A port that was free on every address a moment ago (bound with port 0, then released). Tests running at the
// same time draw different ones from the kernel.
inline int FreePort(int type)
{
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}
inline int FreeUdpPort()
{
    return FreePort(SOCK_DGRAM);
}
inline int FreeTcpPort()
{
    return FreePort(SOCK_STREAM);
}

// A UDP socket holding a port on all addresses, as another program would.
class HeldUdpPort
{
public:
    explicit HeldUdpPort(int port) : m_Fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        m_Bound = bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~HeldUdpPort() { close(m_Fd); }
    bool IsBound() const { return m_Bound; }

private:
    int m_Fd;
    bool m_Bound = false;
};

// The per-user engine settings in a private folder for the test's life; url empty writes no WebServiceUrl.
class ScopedEngineSettings
{
public:
    explicit ScopedEngineSettings(const std::string& url)
    {
        char pattern[] = "/tmp/tovrin-config-XXXXXX";
        m_Folder = mkdtemp(pattern);
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            m_Old = old;
        setenv("XDG_CONFIG_HOME", m_Folder.c_str(), 1);
        std::filesystem::create_directories(m_Folder + "/Halvex/Nerivane");
        std::ofstream file(m_Folder + "/Halvex/Nerivane/settings.ini");
        if (!url.empty())
            file << "# the diagnostics service\nWebServiceUrl = " << url << "/\n";
    }
    ~ScopedEngineSettings()
    {
        if (m_Old)
            setenv("XDG_CONFIG_HOME", m_Old->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(m_Folder);
    }
    const std::string& Folder() const { return m_Folder; }

private:
    std::string m_Folder;
    std::optional<std::string> m_Old;
};

class Stopwatch
{
public:
    double Seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_Start).count();
    }

private:
    std::chrono::steady_clock::time_point m_Start = std::chrono::steady_clock::now();
};
