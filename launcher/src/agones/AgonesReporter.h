#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "AgonesClient.h"
#include "AgonesPolicy.h"

class LauncherEvents;

// Reports the game server to Agones: ready once per start, health while it runs and answers (and while the
// launcher restarts it), the player count as a label, shutdown when the operator stops it or the launcher
// ends. Exists only where Agones set AGONES_SDK_HTTP_PORT.
class AgonesReporter
{
public:
    // Null when the variable is unset; a value that is not a port is logged and also gives null.
    static std::unique_ptr<AgonesReporter> FromEnvironment(LauncherEvents& events, const char* portText);
    static std::optional<uint16_t> ParsePort(const char* text);

    AgonesReporter(LauncherEvents& events, uint16_t port);
    ~AgonesReporter();

    // Once per supervisor step; marks what is wanted and returns at once.
    void Tick(const AgonesTick& tick);
    const AgonesPolicy& GetPolicy() const { return m_Policy; }

private:
    void Apply(const AgonesWants& wants);

    LauncherEvents& m_Events;
    int32_t m_Subscription = 0;
    AgonesPolicy m_Policy;
    AgonesClient m_Client;
};
