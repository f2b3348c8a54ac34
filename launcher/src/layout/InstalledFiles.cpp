/*
 * Finds files that ship with the program by trying the running module's own folder first and then
 * folders given relative to it. It also picks the default base folder, depending on whether the
 * package's library folder exists beside the program's folder. Each public finder passes
 * FindInstalledFile the module's folder and its own list of relative folders.
 */
#include "InstalledFiles.h"

#include <sys/stat.h>

#include "nrv/Paths.h"
#include "nrv/StringUtils.h"

namespace
{
constexpr const char* c_LibraryFolders[] = {"../lib/tovrin/"};
constexpr const char* c_DocumentationFolders[] = {"../share/doc/tovrin/"};

nrv::String ProgramFolder()
{
    return nrv::StringUtils::GetDirectoryPart(nrv::GetModuleFilePath());
}
} // namespace

// Each candidate is the folder (with '/' ensured) plus a relative folder plus the name, and the
// first one that exists wins. When none exists, the path beside the program is returned anyway, so
// a caller always gets a path and must check it itself.
nrv::String FindInstalledFile(const nrv::String& programFolder, const nrv::String& name,
                              const char* const* packageFolders, size_t count)
{
    const nrv::String folder = nrv::StringUtils::EnsureTrailingSeparator(programFolder, '/');
    const nrv::String beside = folder + name;
    if (nrv::FileExists(beside))
        return beside;
    for (size_t i = 0; i < count; ++i)
    {
        const nrv::String candidate = folder + packageFolders[i] + name;
        if (nrv::FileExists(candidate))
            return candidate;
    }
    return beside;
}

nrv::String FindProgramFile(const nrv::String& name)
{
    return FindInstalledFile(ProgramFolder(), name, c_LibraryFolders, std::size(c_LibraryFolders));
}

nrv::String FindProgramFolder(const nrv::String& name)
{
    return nrv::StringUtils::GetDirectoryPart(FindProgramFile(name));
}

nrv::String FindDocumentationFile(const nrv::String& name)
{
    return FindInstalledFile(ProgramFolder(), name, c_DocumentationFolders,
                             std::size(c_DocumentationFolders));
}

nrv::String DefaultBaseFolderFor(const nrv::String& programFolder, const char* home)
{
    const nrv::String folder = nrv::StringUtils::EnsureTrailingSeparator(programFolder, '/');
    struct stat info
    {
    };
    const bool installed = stat((folder + c_LibraryFolders[0]).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    // Only an absolute home is used. With the program in /usr/bin, the library folder present and
    // home "/home/u", the result is "/home/u/" plus the base folder name.
    if (installed && home != nullptr && home[0] == '/')
        return nrv::StringUtils::EnsureTrailingSeparator(home, '/') + "Tovrin/";
    return folder + "Tovrin/";
}
