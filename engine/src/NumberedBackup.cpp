#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "nrv/Log.h"
#include "nrv/Paths.h"

namespace nrv
{

namespace
{
constexpr const char* s_BackupInfix = ".bak.";

// The number after the last ".bak." of a name; 0 when it is not a plain decimal number.
uint32_t BackupNumberOf(const std::string& name)
{
    const size_t at = name.rfind(s_BackupInfix);
    if (at == std::string::npos)
        return 0;
    const std::string digits = name.substr(at + 5);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
        return 0;
    return static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
}

uint32_t HighestBackupNumber(const String& path)
{
    uint32_t highest = 0;
    FileFinder finder;
    if (finder.Open(path + s_BackupInfix + "*"))
    {
        while (finder.Next())
            highest = std::max(highest, BackupNumberOf(finder.CurrentPath()));
    }
    return highest;
}
} // namespace

bool CreateNumberedBackup(const String& path)
{
    if (!FileExists(path))
        return true;
    String backup;
    backup.Format("%s%s%u", path.c_str(), s_BackupInfix, HighestBackupNumber(path) + 1);
    errno = 0;
    if (CopyFileTo(path, backup))
        return true;
    // The caller reports why (a full disk, say), so the log line must not change errno.
    const int error = errno != 0 ? errno : EIO;
    NRV_LOG(e_CodeWarning, e_IOFIle, "Failed to create backup %s of file %s", backup.c_str(), path.c_str());
    errno = error;
    return false;
}

} // namespace nrv
