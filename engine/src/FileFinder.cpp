/*
 * Lists, one per Next call and in name order, the entries of one folder whose names match a
 * wildcard pattern. Open only stores the normalized pattern. The first Next reads the folder,
 * recording each match's name, kind, size and modification time, and sorts the list. Each later
 * Next advances the index and builds the current path from the pattern's folder part. Close resets
 * all state, and Open calls it first, so one finder can be reused.
 */
#include "nrv/Paths.h"

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace nrv
{

namespace
{
// '*' matches any run, including an empty one, and '?' matches any single character. On a mismatch
// the match backtracks to the last star. For example, "a*c" against "abbc" moves the star's start
// past each 'b' until 'c' meets 'c'. Matching is case-sensitive.
bool WildcardMatch(const char* name, const char* pattern)
{
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name != '\0')
    {
        if (*pattern == '*')
        {
            starPattern = ++pattern;
            starName = name;
        }
        else if (*pattern == '?' || *pattern == *name)
        {
            ++pattern;
            ++name;
        }
        else if (starPattern != nullptr)
        {
            pattern = starPattern;
            name = ++starName;
        }
        else
            return false;
    }
    // Trailing stars may match nothing once the name is used up.
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

} // namespace

bool FileFinder::MatchesPattern(const std::string& name, const std::string& pattern)
{
    if (WildcardMatch(name.c_str(), pattern.c_str()))
        return true;
    // "x*.*" also finds names without any dot, as the game's home platform lists them.
    const bool endsInDotStar = pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0;
    // For example, "save*.*" matches "save1" through the retry with "save*".
    return endsInDotStar && name.find('.') == std::string::npos &&
           WildcardMatch(name.c_str(), pattern.substr(0, pattern.size() - 2).c_str());
}

bool FileFinder::Open(const std::string& pattern, uint32_t)
{
    Close();
    // An empty pattern leaves the finder closed, so Next returns false.
    if (pattern.empty())
        return false;
    m_Pattern = String(pattern);
    NormalizePath(m_Pattern);
    m_Opened = true;
    return true;
}

bool FileFinder::Next()
{
    if (!m_Opened)
        return false;
    if (!m_Listed)
        ReadFolder();
    // SIZE_MAX means "before the first entry". Past the end, the index is held at the entry count,
    // so repeated calls keep failing.
    m_Index = m_Index == SIZE_MAX ? 0 : std::min(m_Index + 1, m_Entries.size());
    if (!HasCurrent())
    {
        m_CurrentPath.clear();
        return false;
    }
    const size_t slash = m_Pattern.find_last_of('/');
    // The folder part keeps its trailing slash. A pattern without a slash gives bare names.
    m_CurrentPath = String(slash == std::string::npos ? std::string() : m_Pattern.substr(0, slash + 1));
    m_CurrentPath += m_Entries[m_Index].m_Name;
    return true;
}

void FileFinder::Close()
{
    m_Pattern.clear();
    m_CurrentPath.clear();
    m_Entries.clear();
    m_Index = SIZE_MAX;
    m_Opened = false;
    m_Listed = false;
}

void FileFinder::ReadFolder()
{
    m_Listed = true;
    const size_t slash = m_Pattern.find_last_of('/');
    // A pattern without a slash lists the working folder.
    const std::string folder = slash == std::string::npos ? "." : m_Pattern.substr(0, slash + 1);
    const std::string namePattern = slash == std::string::npos ? m_Pattern : m_Pattern.substr(slash + 1);
    DIR* listing = opendir(folder.c_str());
    // m_Listed is already set, so an unreadable folder is not retried and simply lists nothing.
    if (listing == nullptr)
        return;
    const int handle = dirfd(listing);
    while (const dirent* found = readdir(listing))
    {
        const std::string name = found->d_name;
        if (name == "." || name == ".." || !MatchesPattern(name, namePattern))
            continue;
        struct stat info;
        // A broken symbolic link fails the first stat. The second stat, on the link itself, keeps
        // it in the list.
        if (fstatat(handle, found->d_name, &info, 0) != 0 &&
            fstatat(handle, found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        Entry entry;
        entry.m_Name = String(name);
        entry.m_IsDirectory = S_ISDIR(info.st_mode);
        entry.m_Size = entry.m_IsDirectory ? 0 : static_cast<uint64_t>(info.st_size);
        entry.m_WriteTime =
            Timestamp::FromUnixTime(info.st_mtim.tv_sec, static_cast<uint32_t>(info.st_mtim.tv_nsec));
        m_Entries.push_back(std::move(entry));
    }
    closedir(listing);
    // Sorted by name, so the order does not depend on the order readdir returns.
    std::sort(m_Entries.begin(), m_Entries.end(),
              [](const Entry& a, const Entry& b) { return a.m_Name < b.m_Name; });
}

} // namespace nrv
