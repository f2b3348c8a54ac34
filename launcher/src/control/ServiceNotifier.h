#pragma once

#include <string>

// Tells the service manager how the launcher is doing when it runs as a notify-type systemd service: ready,
// its status line, that its supervisor is alive, that it stops. Without a service manager (no NOTIFY_SOCKET)
// every call does nothing.
class ServiceNotifier
{
public:
    // READY=1 with the first status line; reads whether the unit asks for watchdog pings.
    void Ready(const std::string& status);
    void Status(const std::string& status);
    // WATCHDOG=1 when the unit set WatchdogSec; called from each supervisor tick.
    void Alive();
    void Stopping();
    bool IsWatchdogEnabled() const { return m_Watchdog; }

private:
    bool m_Ready = false;
    bool m_Watchdog = false;
};
