// Start at login: one desktop autostart entry per server installation, whose command is the launcher's own.
#include "nrv/StringUtils.h"
#include "os/Autostart.h"

#include "Tovrin.h"

// Named after the installation folder's bytes, so launchers of two installations keep separate entries and a
// moved installation no longer sees its old one.
String Tovrin::GetRunAtLoginName() const
{
    return "Tovrin_" + nrv::StringUtils::MD5ToHex(m_ServerRoot, true);
}

bool Tovrin::IsRunAtLoginSet() const
{
    return os::IsAutostartSet(GetRunAtLoginName());
}

bool Tovrin::SetRunAtLogin(bool enable)
{
    if (!enable)
        return os::DeleteAutostart(GetRunAtLoginName());
    const std::vector<std::string> command = m_OwnCommandLine ? m_OwnCommandLine() : os::GetOwnCommandLine();
    return os::WriteAutostart(GetRunAtLoginName(), command, GetApplicationName());
}

// The state comes from the entry, not from the check mark, which may still show a write that failed.
void Tovrin::ToggleRunAtLogin()
{
    const bool enable = !IsRunAtLoginSet();
    SetMenuCheck(IDM_RUN_AT_LOGIN, enable);
    SetRunAtLogin(enable);
}
