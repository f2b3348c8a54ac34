// The launcher's side of the health check: what a supervisor step hands it, and the restart of a hung server.
#include "ServerHealth.h"
#include "Tovrin.h"

#include <arpa/inet.h>

#include "nrv/Log.h"
#include "os/Process.h"

String Tovrin::GetQueryAddress() const
{
    // The same rule as the server's -MULTIHOME argument: the stored address when it is one.
    in_addr address{};
    if (inet_pton(AF_INET, m_MultihomeIp.c_str(), &address) == 1)
        return m_MultihomeIp;
    return "127.0.0.1";
}

void Tovrin::SuperviseHealth()
{
    HealthInputs inputs;
    inputs.m_Now = Now();
    inputs.m_ServerPid = m_ServerPid;
    inputs.m_ShuttingDown = m_ShuttingDown;
    inputs.m_Address = GetQueryAddress();
    inputs.m_QueryPort = static_cast<uint16_t>(m_QueryPort);
    const uint32_t pid = m_ServerPid;
    switch (m_Health->Step(inputs, m_Events))
    {
    case HealthAction::e_None:
        break;
    case HealthAction::e_Restart:
        RestartUnresponsiveServer();
        break;
    case HealthAction::e_Kill:
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin,
                "Ending the hung game server (process %u) with SIGKILL: it did not close in time", pid);
        os::ForceEnd(pid);
        break;
    }
}

// As Stop and Start would, but the start follows whether or not auto-start is on, and counts as a quick exit
// so that a server that then fails at once is backed off.
void Tovrin::RestartUnresponsiveServer()
{
    const uint32_t pid = m_ServerPid;
    RecordQuickExit("The game server stopped answering");
    StopGameServer();
    m_StartReason = c_StartByHealthRestart;
    StartGameServer(true);
    m_Health->NoteRestartUnderWay(pid, Now());
}
