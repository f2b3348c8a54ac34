/*
 * Translates program paths between Wine's Windows view and Linux. A Windows path is split into
 * names, with "." and ".." settled first, then walked from a drive's folder one name at a time;
 * each name is matched in its folder exactly or else with case ignored, and the result is made
 * canonical with realpath. Drive folders come from the prefix's dosdevices links, which the
 * Linux-to-Windows direction tries letter by letter. A relative name falls back to matching the
 * tails of given file paths.
 */
#include "WinePaths.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "CaseMapping.h"

namespace
{
// Splits a path at '\' and '/', dropping empty names and "." and taking ".." back one name, as Windows does
// before it looks at the file system.
std::vector<std::string> SplitNames(std::string_view path)
{
    std::vector<std::string> names;
    size_t start = 0;
    // The loop runs once past the last separator so the final name is taken: "a\.\..\b" gives just
    // "b", and a ".." at the top is dropped, so "/../etc" gives "etc".
    while (start <= path.size())
    {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view name = path.substr(start, end - start);
        if (name == "..")
        {
            if (!names.empty())
                names.pop_back();
        }
        else if (!name.empty() && name != ".")
            names.emplace_back(name);
        start = end + 1;
    }
    return names;
}

bool Exists(const std::string& path)
{
    struct stat info
    {
    };
    return lstat(path.c_str(), &info) == 0;
}

// The name as written when it exists in the folder, else the first one in name order that differs only in
// case, else the name as written.
std::string ResolveNameCase(const std::string& folder, const std::string& name)
{
    const std::string base = folder == "/" ? folder : folder + "/";
    if (Exists(base + name))
        return name;
    std::error_code error;
    std::vector<std::string> matches;
    // The error_code form turns an unreadable folder into no entries, so the name is kept as
    // written.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    {
        std::string candidate = entry.path().filename().string();
        if (SameNameIgnoringCase(candidate, name))
            matches.push_back(std::move(candidate));
    }
    if (matches.empty())
        return name;
    // Taking the lowest in byte order makes the choice independent of the order in which the
    // folder lists its entries.
    return *std::min_element(matches.begin(), matches.end());
}

std::string JoinResolved(std::string folder, const std::vector<std::string>& names)
{
    bool resolving = true;
    for (const std::string& name : names)
    {
        const std::string resolved = resolving ? ResolveNameCase(folder, name) : name;
        folder = (folder == "/" ? folder : folder + "/") + resolved;
        // Once a name is missing, the rest are appended unchanged because there is no folder to
        // list: for "/srv/New/Game.exe" with no "New" in any case, both "New" and "Game.exe" stay
        // as written.
        resolving = resolving && Exists(folder);
    }
    char canonical[PATH_MAX];
    // Links are resolved only for a path that exists to its end.
    if (resolving && realpath(folder.c_str(), canonical) != nullptr)
        return canonical;
    return folder;
}

bool IsDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
} // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b)
{
    const char* p = a.data();
    const char* pEnd = p + a.size();
    const char* q = b.data();
    const char* qEnd = q + b.size();
    while (p < pEnd && q < qEnd)
    {
        uint32_t left = 0;
        uint32_t right = 0;
        p += DecodeCharacter(p, pEnd, left);
        q += DecodeCharacter(q, qEnd, right);
        if (ToUpperCodePoint(left) != ToUpperCodePoint(right))
            return false;
    }
    // Both names must end together, so "ab" and "abc" differ; two empty names are equal.
    return p == pEnd && q == qEnd;
}

std::string DriveFolder(const std::string& prefix, char letter)
{
    if (!IsDriveLetter(letter) || prefix.empty())
        return {};
    // ORing 0x20 lowers an ASCII letter, so 'Z' and 'z' both look up the "z:" link.
    const char lower = static_cast<char>(letter | 0x20);
    const std::string link = prefix + "/dosdevices/" + lower + ":";
    char canonical[PATH_MAX];
    if (realpath(link.c_str(), canonical) == nullptr)
        return {};
    return canonical;
}

std::string WindowsToLinuxPath(std::string_view path, const std::string& prefix)
{
    if (!path.empty() && path[0] == '/')
        return JoinResolved("/", SplitNames(path));
    // The NT forms "\\?\" and "\??\" carry an ordinary drive path.
    for (std::string_view nt : {std::string_view("\\\\?\\"), std::string_view("\\??\\")})
        if (path.substr(0, nt.size()) == nt)
            path.remove_prefix(nt.size());
    // Accepts "C:", "C:\..." and "C:/..."; a drive-relative "C:foo" and a network "\\server\..."
    // are rejected.
    if (path.size() < 2 || !IsDriveLetter(path[0]) || path[1] != ':' ||
        (path.size() > 2 && path[2] != '\\' && path[2] != '/'))
        return {};
    const std::string drive = DriveFolder(prefix, path[0]);
    if (drive.empty())
        return {};
    return JoinResolved(drive, SplitNames(path.substr(2)));
}

std::string LinuxToWindowsPath(const std::string& linuxPath, const std::string& prefix)
{
    if (linuxPath.empty() || linuxPath[0] != '/')
        return {};
    char best = 0;
    size_t bestLength = 0;
    for (char letter = 'a'; letter <= 'z'; ++letter)
    {
        const std::string folder = DriveFolder(prefix, letter);
        if (folder.empty())
            continue;
        // A drive at the root has length 0: it holds every path but loses to any other drive that
        // holds it.
        const size_t length = folder == "/" ? 0 : folder.size();
        const bool holds =
            length == 0 || linuxPath == folder ||
            (linuxPath.compare(0, folder.size(), folder) == 0 && linuxPath[folder.size()] == '/');
        // The longest folder wins, and a tie keeps the earlier letter. With C: at "/p/drive_c" and
        // Z: at "/", "/p/drive_c/s/x.exe" becomes "C:\s\x.exe" and "/srv/x.exe" becomes
        // "Z:\srv\x.exe".
        if (holds && (best == 0 || length > bestLength))
        {
            best = letter;
            bestLength = length;
        }
    }
    if (best == 0)
        return {};
    std::string windows(1, static_cast<char>(best & ~0x20));
    windows += ':';
    std::string rest = linuxPath.substr(bestLength);
    std::replace(rest.begin(), rest.end(), '/', '\\');
    // A path equal to the drive's folder gives the drive's root, as in "C:\".
    return windows + (rest.empty() ? "\\" : rest);
}

std::string MatchMappedFile(std::string_view relativePath, const std::vector<std::string>& mappedFiles)
{
    const std::vector<std::string> names = SplitNames(relativePath);
    if (names.empty())
        return {};
    for (const std::string& file : mappedFiles)
    {
        const std::vector<std::string> fileNames = SplitNames(file);
        if (fileNames.size() < names.size())
            continue;
        // Lines up the relative names with the file's last names: "sub\Server.exe" matches
        // "/srv/game/Sub/server.exe", and the first such file in the list is returned.
        if (std::equal(names.begin(), names.end(), fileNames.end() - static_cast<ptrdiff_t>(names.size()),
                       [](const std::string& a, const std::string& b) { return SameNameIgnoringCase(a, b); }))
            return file;
    }
    return {};
}

std::string PrefixOf(const std::string& winePrefixVariable, const std::string& home)
{
    if (!winePrefixVariable.empty())
        return winePrefixVariable;
    // With neither WINEPREFIX nor HOME the prefix is empty, and DriveFolder then finds no drive.
    return home.empty() ? std::string() : home + "/.wine";
}
