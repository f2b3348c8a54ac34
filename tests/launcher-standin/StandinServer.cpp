#include "StandinServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "os/Spawn.h"

namespace
{
// Binds a UDP socket on loopback; the bound port (useful with port 0) goes to `bound`.
int BindUdp(int port, int* bound = nullptr)
{
    // The probe socket is closed before returning, so a port reported free is free only at the
    // moment of the probe and another program may take it before the server binds it.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A failed socket call returns errno just like a failed bind, so callers see one error value
    // for both.
    if (fd < 0)
        return errno;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result is 0 on success, otherwise bind's errno, for example EADDRINUSE while another
    // socket holds the port.
    int error = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 ? 0 : errno;
    socklen_t length = sizeof local;
    // With port 0 the kernel picks the port itself, and getsockname reads it back into local so
    // the chosen number reaches the caller.
    if (bound && error == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        *bound = ntohs(local.sin_port);
    close(fd);
    return error;
}

int FreeUdpPort()
{
    int port = 0;
    // The result is 0 on any failure, which cannot be mistaken for a real port because the kernel
    // never hands out port 0.
    return BindUdp(0, &port) == 0 ? port : 0;
}

std::string ConfigFolder(const std::string& serverRoot)
{
    return serverRoot + "VorlundSandbox/Saved/Config/WindowsServer/";
}
} // namespace

StandinPorts FindFreePorts()
{
    // Each attempt takes two kernel-chosen ports and keeps them only if they differ, query is not
    // game+1, and game+1 also binds. For example, game 40000 with query 40001 is rejected. The
    // game port must stay below 65534.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        const int game = FreeUdpPort();
        const int query = FreeUdpPort();
        if (game > 0 && game < 65534 && query > 0 && query != game && query != game + 1 &&
            BindUdp(game + 1) == 0)
            return {game, query};
    }
    // After 50 failed attempts both ports stay 0, which InstallStandinServer asserts against.
    return {};
}

bool RunStandinInstaller(const std::string& serverRoot, const std::string& revision,
                         const std::string& snapshot)
{
    // The revision and snapshot flags are appended only when their values are non-empty, so empty
    // strings leave the installer at its defaults.
    std::vector<std::string> argv{std::string(TOVRIN_BIN_DIR) + "/standin-install", serverRoot};
    if (!revision.empty())
        argv.insert(argv.end(), {"--revision", revision});
    if (!snapshot.empty())
        argv.insert(argv.end(), {"--snapshot", snapshot});
    // Success needs a normal exit with code 0; any other outcome counts as failure.
    const os::RunResult result = os::RunAndWait(argv, 20000);
    return result.m_Outcome == os::RunResult::e_Exited && result.m_ExitCode == 0;
}

void WriteShippedConfig(const std::string& serverRoot, const StandinPorts& ports)
{
    const std::string folder = ConfigFolder(serverRoot);
    // The INI lines use CRLF endings. The URL Port and the Steam GameServerQueryPort come from the
    // chosen ports.
    WriteText(folder + "Engine.ini",
              "[Core.Log]\r\nLogNet=Warning\r\n\r\n[URL]\r\nPort=" + std::to_string(ports.m_Game) +
                  "\r\n\r\n[OnlineSubsystem]\r\nServerName=Shipped Name\r\n"
                  "TovrinMultihomeEnabled=True\r\nTovrinMultihomeIP=127.0.0.1\r\n\r\n"
                  "[OnlineSubsystemSteam]\r\nGameServerQueryPort=" +
                  std::to_string(ports.m_Query) + "\r\n");
    WriteText(folder + "ServerSettings.ini", "[ServerSettings]\r\nserverRegion=1\r\nPvPEnabled=True\r\n");
    WriteText(folder + "Game.ini", "[/Script/Engine.GameSession]\r\nMaxPlayers=20\r\n");
}

void WriteKnobs(const std::string& serverRoot, const std::string& lines)
{
    WriteText(serverRoot + "standin.conf", lines);
}

void InstallStandinServer(const std::filesystem::path& serverRoot)
{
    const std::string root = serverRoot.string();
    // An ASSERT in a void function returns from it, so after a failed install or a zero game port
    // nothing further is written.
    ASSERT_TRUE(RunStandinInstaller(root));
    const StandinPorts ports = FindFreePorts();
    ASSERT_NE(ports.m_Game, 0);
    WriteShippedConfig(root, ports);
    WriteKnobs(root, "close_delay_ms=100\nlog_interval_ms=500\n");
}

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // A missing file leaves the stream failed and the iterator range empty, so the result is an
    // empty string.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // Matches are counted without overlap because searching resumes after each match, so "aa" in
    // "aaaa" counts 2.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    // The condition is checked before the deadline, so one that already holds returns true even
    // with a zero timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int UdpBindError(int port)
{
    return BindUdp(port);
}

DatabaseReport InspectDatabase(const std::string& path)
{
    DatabaseReport report;
    sqlite3* db = nullptr;
    // On an open failure the report stays empty, with m_Integrity empty rather than "ok".
    // sqlite3_close is still called because a handle may have been allocated.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    {
        sqlite3_close(db);
        return report;
    }
    // Waits up to 2000 ms for locks held by another connection instead of failing at once.
    sqlite3_busy_timeout(db, 2000);
    // Runs one statement and calls onRow for each result row. A statement that fails to prepare
    // yields no rows.
    auto rows = [&](const char* sql, const std::function<void(sqlite3_stmt*)>& onRow)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                onRow(statement);
        sqlite3_finalize(statement);
    };
    auto text = [](sqlite3_stmt* statement, int column)
    {
        const unsigned char* value = sqlite3_column_text(statement, column);
        // A NULL column becomes an empty string.
        return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
    };
    // The integrity check's rows are joined with no separator, so an intact file gives exactly
    // "ok".
    rows("PRAGMA integrity_check", [&](sqlite3_stmt* row) { report.m_Integrity += text(row, 0); });
    // The events come in id order, and m_LastDetail ends as the detail of the last row.
    rows("SELECT kind, detail FROM events ORDER BY id",
         [&](sqlite3_stmt* row)
         {
             report.m_EventKinds.push_back(text(row, 0));
             report.m_LastDetail = text(row, 1);
         });
    sqlite3_close(db);
    return report;
}
