#include "ServiceNotifier.h"

#ifdef TOVRIN_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace
{

void Notify(const std::string& state)
{
#ifdef TOVRIN_HAVE_SYSTEMD
    // The environment stays: SIGTERM's STOPPING=1 and every watchdog ping need it later.
    sd_notify(0, state.c_str());
#else
    (void)state;
#endif
}

// The manager reads one status per message: a line end would cut it.
std::string OneLine(const std::string& text)
{
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    return line;
}

} // namespace

void ServiceNotifier::Ready(const std::string& status)
{
#ifdef TOVRIN_HAVE_SYSTEMD
    uint64_t usec = 0;
    m_Watchdog = sd_watchdog_enabled(0, &usec) > 0;
#endif
    m_Ready = true;
    Notify("READY=1\nSTATUS=" + OneLine(status));
}

void ServiceNotifier::Status(const std::string& status)
{
    // Before READY=1 the first status goes out with it.
    if (m_Ready)
        Notify("STATUS=" + OneLine(status));
}

void ServiceNotifier::Alive()
{
    if (m_Watchdog)
        Notify("WATCHDOG=1");
}

void ServiceNotifier::Stopping()
{
    if (m_Ready)
        Notify("STOPPING=1");
}
