// The launcher's side of the Agones report: the reporter exists only in a game server pod, and each
// supervisor step hands it what the status shows.
#include <cstdlib>

#include "AgonesReporter.h"
#include "ControlProtocol.h"
#include "Tovrin.h"
#include "WineRunner.h"

void Tovrin::ReportToAgones()
{
    if (!m_Agones)
        return;
    const ControlStatus status = GetControlStatus();
    AgonesTick tick;
    tick.m_Now = m_WalkClock();
    tick.m_Running = status.m_Running;
    tick.m_Answering = status.m_Answering;
    tick.m_Players = status.m_Players;
    // Restart closes the server with a start queued behind the close; Stop drops every start.
    tick.m_RestartRequested = m_ShuttingDown && !m_ManuallyStopped && IsStartPending();
    tick.m_StartUnderWay = IsStartPending() || (m_Wine && m_Wine->IsStartUnderWay());
    m_Agones->Tick(tick);
}
