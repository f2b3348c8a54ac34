#include "Tovrin.h"

#include <map>
#include <string>

#include "PortableExecutable.h"
#include "os/VersionLibrary.h"

// The server's library is read in a short-lived child process: a broken or hostile library can then neither crash
// nor hang the launcher.
bool Tovrin::ReadServerVersion()
{
    m_ServerRevision.clear();
    m_ServerSnapshot.clear();
    std::map<std::string, std::string> pairs;
    if (IsPortableExecutable(m_EngineDll) ? !ReadWindowsServerVersion(pairs)
                                          : !os::ReadVersionLibrary(m_EngineDll, pairs))
        return false;
    if (auto it = pairs.find("Revision"); it != pairs.end())
        m_ServerRevision = it->second;
    if (auto it = pairs.find("Snapshot"); it != pairs.end())
        m_ServerSnapshot = it->second;
    UpdateVersionLabel();
    return true;
}

void Tovrin::UpdateVersionLabel()
{
    const String line = m_ServerExeFound ? "Server " + m_ServerRevision + "/" + m_ServerSnapshot + " (" +
                                               m_ServerBinaryExe + ")"
                                         : String("<could not find server executable>");
    if (GetControlText(IDC_VERSION) != line)
        SetControlText(IDC_VERSION, line);
}
