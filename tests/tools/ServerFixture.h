#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StandinSupport.h"

namespace standin::test
{
// A fresh stand-in installation in a temporary folder, with free loopback ports written into its
// configuration. The server always runs with -MULTIHOME=127.0.0.1, so nothing binds other addresses.
class InstalledServer : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& relative) const { return m_Root + relative; }
    std::string ConfigPath(const std::string& file) const;
    std::string LogText() const;
    bool WaitForLog(const std::string& text, int timeoutMs = kWaitMs) const;
    // Engine.ini with the ports, Game.ini with the console on or off.
    void WriteConfig(bool rconEnabled, const std::string& rconPassword = "rcon-secret");
    void WriteKnobs(const std::string& lines);

    // Runs the server proper as this test's child, and waits until it says it is up (unless told not to).
    pid_t StartServer(const std::vector<std::string>& env = {}, bool waitUntilUp = true);
    // Sends the signal and waits (bounded) for the end; the wait status goes to `status`.
    bool StopServer(int signal, int* status = nullptr);

    std::string m_Folder;
    std::string m_Root;
    int m_GamePort = 0;
    int m_QueryPort = 0;
    int m_RconPort = 0;
    pid_t m_Pid = 0;
};

std::string InstallerPath();
std::string SteamCmdPath();
} // namespace standin::test
