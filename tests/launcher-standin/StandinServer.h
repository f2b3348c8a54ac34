#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The stand-in game server installed where the launcher expects its server, on free loopback ports.

struct StandinPorts
{
    int m_Game = 0; // the raw UDP port, one above, is free as well
    int m_Query = 0;
};

// Free UDP ports on 127.0.0.1, all three distinct; zeros when none were found.
StandinPorts FindFreePorts();

// Runs the installer into the server root; empty texts keep its default version.
bool RunStandinInstaller(const std::string& serverRoot, const std::string& revision = "",
                         const std::string& snapshot = "");

// The three INI files as a server ships them: the ports, the multihome address 127.0.0.1 (so that nothing
// binds other addresses), and lines the launcher knows nothing about.
void WriteShippedConfig(const std::string& serverRoot, const StandinPorts& ports);

// The server's fault and timing knobs, read once at its start.
void WriteKnobs(const std::string& serverRoot, const std::string& lines);

// All of the above with quick knobs: the installation the supervisor's tests run against.
void InstallStandinServer(const std::filesystem::path& serverRoot);

std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
size_t CountOf(const std::string& text, const std::string& part);

// Checks the condition every 20 ms until it holds or the bound runs out.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// errno of binding 127.0.0.1:port over UDP (0 when the bind worked).
int UdpBindError(int port);

// What the server's database holds after it has closed: the integrity check's answer and the kinds of its
// events in order.
struct DatabaseReport
{
    std::string m_Integrity; // "ok" for an intact file
    std::vector<std::string> m_EventKinds;
    std::string m_LastDetail;
};
DatabaseReport InspectDatabase(const std::string& path);
