#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// Runs the crash program and the stand-in bug server as real processes; every wait has a bound.
namespace crashtest
{
inline constexpr int kWaitMs = 60000;

std::string MakeTempFolder();
void RemoveTree(const std::string& path);
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
std::vector<std::string> ListFolder(const std::string& folder, const std::string& suffix);
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

// Starts a program; env entries "NAME=value" replace the inherited ones of that name.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            const std::string& outputFile = "", const std::string& errorFile = "");
// The wait status, or nullopt when the process had to be killed at the bound.
std::optional<int> WaitForExit(pid_t pid, int timeoutMs);
std::optional<int> RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                            const std::string& outputFile = "", const std::string& errorFile = "");
void KillAndReap(pid_t pid);

// The stand-in bug server on 127.0.0.1 with a port of its own choosing.
class BugServer
{
public:
    BugServer(const std::string& storeFolder, const std::string& answer = "success42");
    ~BugServer();
    BugServer(const BugServer&) = delete;
    BugServer& operator=(const BugServer&) = delete;

    bool IsRunning() const { return m_Port != 0; }
    int GetPort() const { return m_Port; }
    std::string GetHost() const { return "127.0.0.1:" + std::to_string(m_Port); }
    // The body of the n-th report (from 1), once it has arrived.
    std::optional<std::string> WaitForReport(int number, int timeoutMs = kWaitMs) const;
    std::string ReadHead(int number) const;

private:
    std::string m_Store;
    pid_t m_Pid = -1;
    int m_Port = 0;
};

// The text of the first element of that name, or nullopt when the document has none.
std::optional<std::string> Element(const std::string& document, const std::string& name);
} // namespace crashtest
