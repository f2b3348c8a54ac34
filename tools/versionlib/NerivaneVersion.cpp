// The stand-in engine library: reports the version that the installer wrote into "Nerivane.version" beside
// it.
#include "NerivaneVersion.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// Exported under its unmangled C name so it can be found by name; on other platforms, default
// visibility keeps it exported even when symbols are hidden by default.
#define NERIVANE_EXPORT extern "C" __declspec(dllexport)
#else
#include <dlfcn.h>
#define NERIVANE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace
{
// The library's own file, wherever it was loaded from.
std::string LibraryPath()
{
#ifdef _WIN32
    HMODULE self = nullptr;
    char path[MAX_PATH];
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    // Asks for the module that holds this exported function, which is this library itself; the
    // unchanged-refcount flag means the handle needs no release.
    if (!GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(&GetDebugVersionInformation), &self))
        return {};
    const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    // A length of zero means failure, and a length of MAX_PATH means the name was cut short, so
    // both give an empty path.
    return length == 0 || length >= MAX_PATH ? std::string() : std::string(path, length);
#else
    Dl_info info{};
    // dladdr names the shared object that holds the given address; no match or no file name gives
    // an empty path.
    if (dladdr(reinterpret_cast<void*>(&GetDebugVersionInformation), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
#endif
}

std::string VersionFilePath()
{
    std::string path = LibraryPath();
    auto slash = path.find_last_of("/\\");
    // Keeps everything up to and including the last slash of either kind, so the file sits beside
    // the library; with no slash, the bare name is looked up from the working folder.
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "Nerivane.version";
}

std::string Trim(const std::string& text)
{
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::vector<std::pair<std::string, std::string>> ReadPairs()
{
    std::vector<std::pair<std::string, std::string>> pairs;
    FILE* file = std::fopen(VersionFilePath().c_str(), "r");
    if (file == nullptr)
        return pairs;
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr)
    {
        std::string text = line;
        auto equals = text.find('=');
        // Lines without '=' are skipped; the split is at the first '=', so a value may itself hold
        // '='.
        if (equals != std::string::npos)
            pairs.emplace_back(Trim(text.substr(0, equals)), Trim(text.substr(equals + 1)));
    }
    std::fclose(file);
    return pairs;
}
} // namespace

// One allocation holds the array and, after it, the texts it points at, so one free takes it all back.
NERIVANE_EXPORT int GetDebugVersionInformation(DebugVersionEntry** entries)
{
    if (entries == nullptr)
        return 0;
    *entries = nullptr;
    auto pairs = ReadPairs();
    if (pairs.empty())
        return 0;
    // Room for the array, then each key and value with its terminator: pairs a=1 and bb=22 need
    // two entries plus 4+6 bytes.
    size_t bytes = pairs.size() * sizeof(DebugVersionEntry);
    for (const auto& [key, value] : pairs)
        bytes += key.size() + value.size() + 2;
    auto* block = static_cast<DebugVersionEntry*>(std::malloc(bytes));
    if (block == nullptr)
        return 0;
    // The texts start right after the last entry, so the returned pointer is also the start of the
    // single allocation.
    char* text = reinterpret_cast<char*>(block + pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        block[i].Key = std::strcpy(text, pairs[i].first.c_str());
        text += pairs[i].first.size() + 1;
        block[i].Value = std::strcpy(text, pairs[i].second.c_str());
        text += pairs[i].second.size() + 1;
    }
    *entries = block;
    return static_cast<int>(pairs.size());
}

NERIVANE_EXPORT void FreeDebugVersionInformation(DebugVersionEntry* entries)
{
    std::free(entries);
}
