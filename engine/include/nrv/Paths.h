#pragma once

// Paths and file-system functions. The separator is '/'; '\' is an ordinary file-name character.
// Every path resolves as given (there are no search folders). Failures answer false, 0 or empty text.

#include <cstdint>
#include <string>
#include <vector>

#include "nrv/IOFile.h"
#include "nrv/String.h"
#include "nrv/Time.h"

namespace nrv
{

// Every run of '/' becomes one '/', except that a leading "//" stays; a trailing '/' stays. Returns the
// length.
size_t NormalizePath(std::string& path);
// A normalised copy of the path.
String NormalizedPath(const std::string& path);

// True when the entry exists; a path ending in '/' is reported missing, as the same path without it is found.
bool FileExists(const std::string& path, uint32_t openFlags = IOFILEFLAG_NoSearchPath);
bool IsDirectory(const std::string& path);
// Creates the folder and every missing parent; true when it exists as a folder afterwards.
bool CreateDirectoryPath(const std::string& path);

// Replaces the target (through a temporary file beside it, so a failed copy leaves it as it was) and
// creates the target's folders.
bool CopyFileTo(const std::string& source, const std::string& target);
// Renames, or copies and deletes across file systems; replaces the target and creates its folders.
bool MoveFileTo(const std::string& source, const std::string& target);
// A missing file counts as deleted.
bool DeleteFileAt(const std::string& path, uint32_t openFlags = IOFILEFLAG_NoSearchPath);
// Removes the folder and everything below it; symbolic links are removed, never followed. False when the
// folder cannot be listed or removed.
bool DeleteDirectoryTree(const std::string& path);

uint64_t GetFileSizeByName(const std::string& path);
// Last write time with the file system's sub-second precision; 0 when missing or the path is empty.
Timestamp GetFileWriteTime(const std::string& path);
String GetModuleFilePath();

// The text after the last '/'; the whole path when there is none.
String ExtractFileName(const std::string& path);
// The text before the last '/'; empty when there is none.
String ExtractDirectory(const std::string& path);

// Lists the entries matching a pattern whose last component may hold '*' and '?' ("/srv/x/*.pak").
// As on the game's home platform, a trailing ".*" also matches names without a dot, so "*.*" lists all.
// Matches come in byte-wise name order; "." and ".." are skipped.
class FileFinder
{
public:
    struct Entry
    {
        String m_Name;
        bool m_IsDirectory = false;
        uint64_t m_Size = 0;
        Timestamp m_WriteTime;
    };

    ~FileFinder() { Close(); }

    // Closes any previous search; the folder is read on the first Next().
    bool Open(const std::string& pattern, uint32_t openFlags = IOFILEFLAG_NoSearchPath);
    bool Next();
    void Close();

    // The pattern's folder part (up to and including its last '/') followed by the match's name.
    const String& CurrentPath() const { return m_CurrentPath; }
    // Only after Next() answered true.
    const Entry& Current() const { return m_Entries[m_Index]; }
    bool IsFile() const { return HasCurrent() && !m_Entries[m_Index].m_IsDirectory; }
    bool IsDirectory() const { return HasCurrent() && m_Entries[m_Index].m_IsDirectory; }

    static bool MatchesPattern(const std::string& name, const std::string& pattern);

private:
    bool HasCurrent() const { return m_Index < m_Entries.size(); }
    void ReadFolder();

    String m_Pattern;
    String m_CurrentPath;
    std::vector<Entry> m_Entries;
    size_t m_Index = SIZE_MAX;
    bool m_Opened = false;
    bool m_Listed = false;
};

} // namespace nrv
