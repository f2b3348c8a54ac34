#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "ServerFixture.h"
#include "StandinServer.h"
#include "os/Spawn.h"

// The stand-in game server run on its own, on free loopback ports, with the knobs a test gives.
class QueryServer
{
public:
    // multihome: the server binds 127.0.0.1 only; without it all addresses, as an operator's default has it.
    bool Start(const std::string& knobs, bool multihome = true, const std::string& engineExtra = "")
    {
        m_Root = (m_Folder.Path() / "server").string() + "/";
        if (!RunStandinInstaller(m_Root))
            return false;
        m_Ports = FindFreePorts();
        // A game port of 0 is how FindFreePorts reports that it found no free ports.
        if (m_Ports.m_Game == 0)
            return false;
        WriteShippedConfig(m_Root, m_Ports);
        const std::string config = m_Root + "VorlundSandbox/Saved/Config/WindowsServer/";
        WriteText(config + "Engine.ini", ReadText(config + "Engine.ini") + engineExtra);
        WriteText(config + "Game.ini", "[/Script/Engine.GameSession]\r\nMaxPlayers=24\r\n");
        WriteKnobs(m_Root, knobs);
        std::vector<std::string> argv{m_Root +
                                      "VorlundSandbox/Binaries/Win64/VorlundSandboxServer-Win64-Test.exe"};
        if (multihome)
            argv.push_back("-MULTIHOME=127.0.0.1");
        m_Process = os::ChildProcess::Start(argv);
        // Success needs both a started child and the log line. How long this waits before giving
        // up is set by WaitUntil.
        return m_Process.IsStarted() &&
               WaitUntil([&] { return ReadText(LogFile()).find("Server is up") != std::string::npos; });
    }
    ~QueryServer() { m_Process.Kill(); }

    std::string LogFile() const { return m_Root + "VorlundSandbox/Saved/Logs/VorlundSandbox.log"; }
    uint16_t QueryPort() const { return static_cast<uint16_t>(m_Ports.m_Query); }
    const std::string& Root() const { return m_Root; }

private:
    TempFolder m_Folder;
    std::string m_Root;
    StandinPorts m_Ports;
    os::ChildProcess m_Process;
};
