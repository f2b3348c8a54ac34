#include "AgonesPolicy.h"

AgonesWants AgonesPolicy::Step(const AgonesTick& tick)
{
    AgonesWants wants;
    if (m_ShutDown)
        return wants;
    const bool answering = tick.m_Running && (tick.m_Answering == true || m_AnsweredSinceStart);

    if (tick.m_RestartRequested && !m_RestartSince)
        m_RestartSince = tick.m_Now;
    if (m_RestartSince)
    {
        // Over once the server answers again with nothing more under way, or once nothing is under way at
        // all (the start was given up).
        const bool idle = !tick.m_RestartRequested && !tick.m_StartUnderWay;
        if ((idle && (answering || !tick.m_Running)) || tick.m_Now - *m_RestartSince >= c_RestartLimit)
            m_RestartSince.reset();
    }

    if (!tick.m_Running)
    {
        // The next run is another start, with a ready of its own.
        wants.m_CancelReady = m_ReadyAsked;
        m_ReadyAsked = false;
        m_AnsweredSinceStart = false;
    }
    else if (answering && !m_ReadyAsked)
    {
        wants.m_Ready = true;
        m_ReadyAsked = true;
    }

    if (answering || m_RestartSince)
    {
        // Steps come about a second apart; a little slack keeps the period at two steps.
        if (!m_LastHealth || tick.m_Now - *m_LastHealth >= c_HealthPeriod * 3 / 4)
        {
            wants.m_Health = true;
            m_LastHealth = tick.m_Now;
        }
    }
    else
        m_LastHealth.reset();

    if (tick.m_Players && tick.m_Players != m_PlayersSent)
    {
        wants.m_Players = tick.m_Players;
        m_PlayersSent = tick.m_Players;
    }
    return wants;
}

AgonesWants AgonesPolicy::OnShutdown()
{
    AgonesWants wants;
    if (m_ShutDown)
        return wants;
    m_ShutDown = true;
    m_RestartSince.reset();
    wants.m_Shutdown = true;
    return wants;
}
