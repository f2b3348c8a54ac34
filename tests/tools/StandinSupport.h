#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// Helpers for driving the stand-in programs as real processes on loopback. Every wait has a bound.
namespace standin::test
{
inline constexpr int kWaitMs = 10000; // generous bound for anything that should happen promptly

std::string MakeTempFolder();
void RemoveTree(const std::string& path);
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
bool Contains(const std::string& text, const std::string& part);

// Starts a program with extra "NAME=value" environment entries; its standard output goes to the file when
// given.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            const std::string& outputFile = "");
// Waits for the process to end (also a descendant this process reaps as subreaper); fills the wait status.
bool WaitForExit(pid_t pid, int timeoutMs, int* status = nullptr);
// Runs a program to its end; -1 when it had to be killed at the bound, else its wait status.
int RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
             const std::string& outputFile = "");
void KillAndReap(pid_t pid);
// Makes this process adopt orphaned descendants, so a detached server can be reaped by the test.
void AdoptOrphans();

pid_t FindProcessByExe(const std::string& exePath, int timeoutMs);
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);
bool WaitForText(const std::string& path, const std::string& text, int timeoutMs = kWaitMs);

// A UDP port P on 127.0.0.1 with P + 1 free as well, and a free TCP port.
int FreeUdpPortPair();
int FreeUdpPort();
int FreeTcpPort();
// errno of binding 127.0.0.1:port (0 when the bind worked).
int UdpBindError(int port, bool anyAddress = false);

// A minimal Source RCON peer.
struct RconReply
{
    int32_t m_Size = 0;
    int32_t m_Id = 0;
    int32_t m_Type = 0;
    std::string m_Body;
    int m_Reads = 0; // recv calls it took
};

class RconClient
{
public:
    ~RconClient();
    bool Connect(int port);
    bool Send(int32_t id, int32_t type, const std::string& body);
    bool SendRaw(const std::string& bytes);
    // The whole packet, read in as many pieces as it comes; nothing on a closed connection or at the bound.
    std::optional<RconReply> Receive(int timeoutMs = kWaitMs);
    // Bytes of the very next read (at most `limit`), to see how packets were grouped into writes.
    std::string ReadOnce(size_t limit, int timeoutMs = kWaitMs);
    // True when the peer closed the connection within the bound.
    bool WaitClosed(int timeoutMs = kWaitMs);

private:
    bool ReadExactly(char* data, size_t count, int deadlineMs, int& reads);

    int m_Fd = -1;
};

std::string EncodeRcon(int32_t id, int32_t type, const std::string& body);
} // namespace standin::test
