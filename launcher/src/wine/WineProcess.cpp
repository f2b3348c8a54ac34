/*
 * Reads a Wine process's first argument, HOME and WINEPREFIX, and maps the argument through that
 * prefix's drives. When that gives nothing, it falls back to the process's mapped files.
 */
#include "WineProcess.h"

#include <cstdlib>
#include <vector>

#include "WinePaths.h"
#include "os/ProcessDetails.h"

std::string WineProgramPath(uint32_t pid, std::string_view imagePath)
{
    if (!os::IsWineLoader(imagePath))
        return {};
    const std::vector<std::string> args = os::ReadProcessArguments(pid);
    // An empty first argument leaves nothing to map.
    if (args.empty() || args[0].empty())
        return {};
    std::string home = os::ReadProcessEnvironmentValue(pid, "HOME");
    const std::string prefix = PrefixOf(os::ReadProcessEnvironmentValue(pid, "WINEPREFIX"), home);
    std::string path = WindowsToLinuxPath(args[0], prefix);
    if (path.empty())
        path = MatchMappedFile(args[0], os::ReadMappedFiles(pid));
    return path;
}
