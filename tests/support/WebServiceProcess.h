#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os/Spawn.h"

// The diagnostics service as a real program on a free loopback port, with the knobs given ("key=value").
// It ends with the object, and on its own should the test process die first.
class WebServiceProcess
{
public:
    explicit WebServiceProcess(const std::vector<std::string>& knobs = {})
    {
        char pattern[] = "/tmp/tovrin-webservice-XXXXXX";
        m_Folder = mkdtemp(pattern);
        const std::string portFile = m_Folder + "/port";
        std::vector<std::string> argv{std::string(TOVRIN_BIN_DIR) + "/standin-webservice",
                                      "--listen",
                                      "127.0.0.1:0",
                                      "--port-file",
                                      portFile,
                                      "--watch-pid",
                                      std::to_string(getpid())};
        for (const std::string& knob : knobs)
            argv.insert(argv.end(), {"--set", knob});
        m_Process = os::ChildProcess::Start(argv, {"", m_Folder + "/output.txt"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The loop ends on a non-zero port, a child that failed to start, or after 10 s. A failed
        // read stores 0, so a missing or half-written file only means another 10 ms wait.
        while (m_Port == 0 && m_Process.IsStarted() && std::chrono::steady_clock::now() < deadline)
        {
            std::ifstream(portFile) >> m_Port;
            if (m_Port == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~WebServiceProcess()
    {
        m_Process.Kill();
        std::error_code ignored;
        std::filesystem::remove_all(m_Folder, ignored);
    }
    WebServiceProcess(const WebServiceProcess&) = delete;
    WebServiceProcess& operator=(const WebServiceProcess&) = delete;

    // This reports only that a port was read, not that the process is still alive.
    bool IsRunning() const { return m_Port != 0; }
    int Port() const { return m_Port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_Port); }
    // What the service printed: one line per request.
    std::string Output() const
    {
        std::ifstream file(m_Folder + "/output.txt");
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

private:
    std::string m_Folder;
    os::ChildProcess m_Process;
    int m_Port = 0;
};
