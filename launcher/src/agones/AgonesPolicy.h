#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// What the launcher knows of its server at one supervisor step, as the Agones report needs it.
struct AgonesTick
{
    std::chrono::steady_clock::time_point m_Now;
    bool m_Running = false;
    // Whether the server answers its query; unknown (no answer yet, or no query at all) counts as not.
    std::optional<bool> m_Answering;
    std::optional<int32_t> m_Players;
    // The launcher has asked the server to close and will start it again (daily restart, update, Restart).
    bool m_RestartRequested = false;
    // A start is under way: SteamCMD, the startup script, the launch, Wine bringing the server up.
    bool m_StartUnderWay = false;
};

// What to tell the SDK server after a step.
struct AgonesWants
{
    bool m_Ready = false;       // this start of the server is ready
    bool m_CancelReady = false; // the server went down before its ready was delivered
    bool m_Health = false;
    std::optional<int32_t> m_Players; // the count changed
    bool m_Shutdown = false;
};

// Decides, step by step, when the server is ready, healthy and gone. Health goes on while the launcher
// itself restarts the server, so Agones does not replace a game server that comes back; it stops when the
// server is down or hung, so Agones does.
class AgonesPolicy
{
public:
    static constexpr std::chrono::milliseconds c_HealthPeriod{2000};
    // A restart that takes longer (an update that never ends, a server that never answers) no longer
    // counts as planned.
    static constexpr std::chrono::minutes c_RestartLimit{30};

    AgonesWants Step(const AgonesTick& tick);
    // The server answered its first query since it started.
    void OnServerReady() { m_AnsweredSinceStart = true; }
    // The operator stopped the server, or the launcher ends: the game server is over for Agones.
    AgonesWants OnShutdown();

    bool IsShutDown() const { return m_ShutDown; }
    bool IsRestarting() const { return m_RestartSince.has_value(); }

private:
    bool m_ReadyAsked = false; // for the current start of the server
    bool m_AnsweredSinceStart = false;
    bool m_ShutDown = false;
    std::optional<std::chrono::steady_clock::time_point> m_LastHealth;
    std::optional<std::chrono::steady_clock::time_point> m_RestartSince;
    std::optional<int32_t> m_PlayersSent;
};
