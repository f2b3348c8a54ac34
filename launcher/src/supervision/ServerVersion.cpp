#include "Tovrin.h"

#include <map>
#include <string>

#include "nrv/Log.h"
#include "PortableExecutable.h"
#include "os/VersionLibrary.h"

// The server's library is read in a short-lived child process: a broken or hostile library can then neither crash
// nor hang the launcher.
bool Tovrin::ReadServerVersion()
{
    m_ServerRevision.clear();
    m_ServerSnapshot.clear();
    std::map<std::string, std::string> pairs;
    m_VersionReadPending = false;
    if (IsPortableExecutable(m_EngineDll) ? !ReadWindowsServerVersion(pairs)
                                          : !os::ReadVersionLibrary(m_EngineDll, pairs))
    {
        if (m_VersionReadPending)
            return false;
        NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "Version of the game server unknown: %s cannot be read",
                m_EngineDll.c_str());
        return false;
    }
    if (auto it = pairs.find("Revision"); it != pairs.end())
        m_ServerRevision = it->second;
    if (auto it = pairs.find("Snapshot"); it != pairs.end())
        m_ServerSnapshot = it->second;
    if (m_ServerRevision.empty())
        NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin,
                "Version of the game server unknown: %s has no \"Revision\"", m_EngineDll.c_str());
    UpdateVersionLabel();
    return true;
}

// An update may be replacing the server's files: the version is read again once it is done. Otherwise an
// unknown version is read again only when the library file changed, so a library that cannot answer costs one
// read, not one a second; a read through Wine that failed is tried again after the runner's growing pause.
void Tovrin::RefreshServerVersion()
{
    if (!m_ServerExeFound || m_SteamCmdSeen)
    {
        m_ServerRevision.clear();
        m_ServerSnapshot.clear();
        m_VersionLibraryStamp.reset();
        return;
    }
    if (!m_ServerRevision.empty())
        return;
    const FileStamp stamp = GetFileStamp(m_EngineDll);
    if (m_VersionLibraryStamp == stamp)
        return;
    // A read through Wine takes several ticks, and one that failed is tried again after a pause: the library
    // counts as read once a read has answered.
    ReadServerVersion();
    if (!m_VersionReadPending)
        m_VersionLibraryStamp = stamp;
}

void Tovrin::UpdateVersionLabel()
{
    const String line = m_ServerExeFound ? "Server " + m_ServerRevision + "/" + m_ServerSnapshot + " (" +
                                               m_ServerBinaryExe + ")"
                                         : String("<could not find server executable>");
    if (GetControlText(IDC_VERSION) != line)
        SetControlText(IDC_VERSION, line);
}
