#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nrv/Time.h"

#include "HealthRules.h"
#include "ServerQuery.h"

class LauncherIni;
class LauncherEvents;

// What one supervisor step tells the health check about the server.
struct HealthInputs
{
    nrv::Timestamp m_Now;
    uint32_t m_ServerPid = 0; // 0: no server runs
    bool m_ShuttingDown = false;
    std::string m_Address; // where the server answers its queries
    uint16_t m_QueryPort = 0;
};

// What the launcher must do for the health check after a step.
enum class HealthAction
{
    e_None,
    e_Restart, // the server is hung and RestartUnresponsive is set: close it as Stop does and start it again
    e_Kill,    // the hung server did not close in time
};

// Whether the game server answers its Steam query port, and who is on it. Once a server is seen it is queried
// every c_QueryInterval; after the grace a server that stops answering is reported, and restarted when the
// settings say so. The answers' player count, maximum and name are kept for the status, the window and the
// daily restart that waits for an empty server.
class ServerHealth
{
public:
    static constexpr nrv::TimeSpan c_QueryInterval = nrv::TimeSpan::FromSeconds(30);
    // A hung server gets this long to close before it is killed.
    static constexpr nrv::TimeSpan c_KillAfter = nrv::TimeSpan::FromSeconds(60);

    // [Health] of Tovrin.ini.
    void Configure(const LauncherIni& ini);
    const HealthSettings& GetSettings() const { return m_Settings; }

    // One supervisor step: starts a query when one is due, collects the answers of the one under way, and
    // tells the events what changed. Never waits.
    HealthAction Step(const HealthInputs& inputs, LauncherEvents& events);
    // The launcher asked the hung server (this process) to close; it is killed when it is still there after
    // c_KillAfter.
    void NoteRestartUnderWay(uint32_t pid, nrv::Timestamp now);

    // Unknown (empty) while no server runs or before the first query's end.
    std::optional<bool> IsAnswering() const { return m_Answering; }
    std::optional<int64_t> GetSecondsSinceAnswer(nrv::Timestamp now) const;
    std::optional<int32_t> GetPlayers() const { return m_Players; }
    std::optional<int32_t> GetMaxPlayers() const { return m_MaxPlayers; }
    const std::optional<std::string>& GetServerName() const { return m_ServerName; }
    // The names A2S_PLAYER gave last; empty when unknown.
    const std::vector<std::string>& GetPlayerNames() const { return m_PlayerNames; }
    // The player count a waiting restart may rely on: unknown while the server does not answer.
    std::optional<int32_t> GetKnownPlayers() const { return m_Answering == true ? m_Players : std::nullopt; }

    // When a due restart began to wait for the players to leave; zero while none waits.
    nrv::Timestamp m_RestartHeldSince;

    // Tests shorten the times: the length of the settings' minute, the query interval, the kill delay.
    nrv::TimeSpan m_Minute = nrv::TimeSpan::FromSeconds(60);
    nrv::TimeSpan m_QueryInterval = c_QueryInterval;
    nrv::TimeSpan m_KillAfter = c_KillAfter;
    std::chrono::milliseconds m_QueryBound{4000};

private:
    void Watch(uint32_t pid, nrv::Timestamp now);
    void TakeQueryResult(nrv::Timestamp now, LauncherEvents& events);
    void TakeAnswer(const ServerQuery::Result& result, nrv::Timestamp now, LauncherEvents& events);
    bool CheckUnresponsive(nrv::Timestamp now, LauncherEvents& events);

    HealthSettings m_Settings;
    ServerQuery m_Query;
    bool m_QueryOpen = false; // a query was begun whose end has not been taken yet
    uint32_t m_WatchedPid = 0;
    nrv::Timestamp m_SeenSince;  // when the watched server was first seen: its grace starts there
    nrv::Timestamp m_LastAnswer; // zero before its first answer
    nrv::Timestamp m_NextQuery;
    bool m_Ready = false;         // answered since it was seen
    bool m_Unresponsive = false;  // reported as hung; cleared when it answers again
    bool m_FailureLogged = false; // the last failed query was logged
    uint32_t m_ClosingPid = 0;    // the hung server asked to close
    nrv::Timestamp m_KillAt;
    bool m_Killed = false;
    std::optional<bool> m_Answering;
    std::optional<int32_t> m_Players;
    std::optional<int32_t> m_MaxPlayers;
    std::optional<std::string> m_ServerName;
    std::vector<std::string> m_PlayerNames;
};
