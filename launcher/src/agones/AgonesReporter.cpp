/*
 * Turns launcher events and supervisor ticks into requests to the Agones SDK server on a loopback
 * port. FromEnvironment parses the port text and builds a reporter only for a valid port. The
 * constructor subscribes to the launcher's events. Each relevant event, and each Tick, asks the
 * AgonesPolicy what is wanted, and Apply hands those wants to the AgonesClient. The subscription's
 * callback captures this, so the destructor must unsubscribe before the reporter is gone.
 */
#include "AgonesReporter.h"

#include <cstdlib>
#include <cstring>

#include "LauncherEvents.h"
#include "nrv/Log.h"

std::optional<uint16_t> AgonesReporter::ParsePort(const char* text)
{
    // More than five characters is refused before parsing, so the value stays at most 99999 and
    // cannot overflow the uint32_t.
    if (text == nullptr || *text == '\0' || std::strlen(text) > 5)
        return std::nullopt;
    uint32_t value = 0;
    for (const char* c = text; *c != '\0'; ++c)
    {
        if (*c < '0' || *c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(*c - '0');
    }
    // Zero is refused along with values above the port range; "70000" parses to 70000 and gives
    // nullopt.
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::unique_ptr<AgonesReporter> AgonesReporter::FromEnvironment(LauncherEvents& events, const char* portText)
{
    if (portText == nullptr)
        return nullptr;
    const std::optional<uint16_t> port = ParsePort(portText);
    if (!port)
    {
        // "%.16s" logs at most 16 characters of the rejected text.
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin,
                "AGONES_SDK_HTTP_PORT is '%.16s', not a port: nothing is reported to Agones", portText);
        return nullptr;
    }
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Agones: reporting to the SDK server on 127.0.0.1:%u",
            static_cast<unsigned>(*port));
    return std::make_unique<AgonesReporter>(events, *port);
}

AgonesReporter::AgonesReporter(LauncherEvents& events, uint16_t port) : m_Events(events), m_Client(port)
{
    // The callback captures this; the destructor removes it with the id kept in m_Subscription.
    m_Subscription = m_Events.Subscribe(
        [this](const LauncherEvent& event)
        {
            switch (event.m_Type)
            {
            case LauncherEventType::e_ServerReady:
                // Readiness only updates the policy here; what follows from it reaches the client
                // through the next Tick.
                m_Policy.OnServerReady();
                break;
            case LauncherEventType::e_ServerStopped:
                // A stop for a restart is no end of the game server.
                if (event.GetDetail("reason") == "operator")
                    Apply(m_Policy.OnShutdown());
                break;
            case LauncherEventType::e_LauncherStopped:
                Apply(m_Policy.OnShutdown());
                break;
            default:
                break;
            }
        });
}

AgonesReporter::~AgonesReporter()
{
    m_Events.Unsubscribe(m_Subscription);
}

void AgonesReporter::Tick(const AgonesTick& tick)
{
    Apply(m_Policy.Step(tick));
}

// Wants reach the client in a fixed order: cancel-ready, ready, health, players, shutdown. Any
// combination may be set in one call.
void AgonesReporter::Apply(const AgonesWants& wants)
{
    if (wants.m_CancelReady)
        m_Client.CancelReady();
    if (wants.m_Ready)
        m_Client.WantReady();
    if (wants.m_Health)
        m_Client.WantHealth();
    if (wants.m_Players)
        m_Client.WantPlayers(*wants.m_Players);
    if (wants.m_Shutdown)
        m_Client.WantShutdown();
}
