#include "Install.h"

#include "Files.h"
#include "Layout.h"
#include "SteamFiles.h"

namespace standin
{
bool HasStandinPrograms(const std::string& binDir)
{
    std::string dir = WithSlash(binDir);
    return IsFile(dir + kBuiltServer) && IsFile(dir + kBuiltStart) && IsFile(dir + kBuiltVersionLibrary);
}

static bool CreateLayout(const std::string& root, std::string& error)
{
    // MakeFolders also creates every parent, so these four entries build the whole Binaries, Saved
    // and Mods trees.
    for (const char* folder : {kBinaryFolder, kConfigFolder, kLogsFolder, kModsFolder})
    {
        if (!MakeFolders(root + folder))
        {
            error = "cannot create folder " + root + folder;
            return false;
        }
    }
    return true;
}

static bool CopyPrograms(const std::string& root, const std::string& binDir, std::string& error)
{
    const struct
    {
        const char* m_From;
        const char* m_To;
    } copies[] = {
        {kBuiltStart, kStartProgram}, {kBuiltServer, kServerBinary}, {kBuiltVersionLibrary, kVersionLibrary}};
    for (const auto& copy : copies)
    {
        // Mode 0755 makes every copied file executable, the library included.
        if (!CopyFileAtomic(binDir + copy.m_From, root + copy.m_To, 0755))
        {
            error = "cannot copy " + binDir + copy.m_From + " to " + root + copy.m_To;
            return false;
        }
    }
    return true;
}

bool InstallServer(const InstallRequest& request, std::string& error)
{
    std::string root = WithSlash(request.m_Root);
    std::string binDir = WithSlash(request.m_BinDir);
    // Checked after WithSlash, which leaves empty text empty.
    if (root.empty())
    {
        error = "no installation root given";
        return false;
    }
    if (!HasStandinPrograms(binDir))
    {
        error = "the stand-in programs are not in " + binDir;
        return false;
    }
    if (!CreateLayout(root, error) || !CopyPrograms(root, binDir, error))
        return false;
    // Two key=value lines, e.g. Revision=50121 and Snapshot=Stable-0.9.3 with the default values.
    std::string version = "Revision=" + request.m_Revision + "\nSnapshot=" + request.m_Snapshot + "\n";
    if (!WriteFileAtomic(root + kVersionFile, version, 0644))
    {
        error = "cannot write " + root + kVersionFile;
        return false;
    }
    if (!request.m_BuildId.empty() &&
        !WriteAppManifest(root, AppManifest{kServerAppId, request.m_BuildId, request.m_Branch}))
    {
        error = "cannot write " + AppManifestPath(root, kServerAppId);
        return false;
    }
    return true;
}
} // namespace standin
