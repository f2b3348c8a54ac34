// Reading Tovrin.ini and handing each capability its settings.
#include "Tovrin.h"

#include "Metrics.h"
#include "Notifier.h"
#include "UpdateChecker.h"
#include "nrv/Log.h"

#include "ServerHealth.h"

bool Tovrin::LoadLauncherSettings(std::string* why)
{
    // Loading into a fresh object means a refused file leaves m_LauncherIni, and every feature's
    // settings, as they were.
    LauncherIni fresh;
    if (!fresh.Load(LauncherIni::PathIn(m_BaseFolder)))
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "%s", fresh.GetError());
        if (why)
            *why = fresh.GetError();
        return false;
    }
    m_LauncherIni = std::move(fresh);
    // Each feature reads the newly loaded file. Notifier keeps its running sender when the hooks
    // have not changed.
    m_Notifier->Configure(m_LauncherIni);
    m_Metrics->Configure(m_LauncherIni, m_BaseFolder, GetVersion());
    m_Updates->Configure(m_LauncherIni);
    m_Health->Configure(m_LauncherIni);
    return true;
}
