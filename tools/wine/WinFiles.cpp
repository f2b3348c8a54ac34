// The file helpers of the stand-ins for the Windows build (the Linux build has its own in common/Files.cpp).
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Files.h"

namespace standin
{
// Returns the running program's full path, or an empty string when the call fails or the path
// fills all MAX_PATH characters and may be cut short.
std::string SelfExePath()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::string() : std::string(path, length);
}

std::string ParentFolder(const std::string& path)
{
    // Cuts at the last slash of either kind, so "a/b\\c.exe" gives "a/b"; a path with no slash at
    // all gives ".".
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string WithSlash(std::string path)
{
    // An empty path stays empty rather than becoming "/".
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    return path;
}

bool MakeFolders(const std::string& path)
{
    std::error_code error;
    // Errors are ignored here; success is judged by whether the folder exists afterwards, so a
    // folder that already existed also returns true.
    std::filesystem::create_directories(path, error);
    return std::filesystem::is_directory(path, error);
}

bool IsFile(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFolder(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ReadWholeFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, mode_t)
{
    const std::string temporary = path + ".tmp";
    {
        // The stream closes at the end of this block, so the temporary file is released before it
        // is renamed.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.flush();
        if (!out)
            return false;
    }
    // Renaming over the target means readers see either the old file or the whole new one.
    return MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
           0;
}

bool CopyFileAtomic(const std::string& from, const std::string& to, mode_t mode)
{
    std::string data;
    // A failed read returns false before anything is written to the destination.
    return ReadWholeFile(from, data) && WriteFileAtomic(to, data, mode);
}

std::string UtcFileStamp()
{
    SYSTEMTIME now{};
    GetSystemTime(&now);
    char stamp[32];
    // Zero-pads each field and separates date and time with dots and a dash, so the stamp is safe
    // to use in a file name.
    std::snprintf(stamp, sizeof(stamp), "%04u.%02u.%02u-%02u.%02u.%02u", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond);
    return stamp;
}
} // namespace standin
