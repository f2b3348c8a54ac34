/*
 * Opens a shared library with dlopen and copies the key/value entries that its
 * GetDebugVersionInformation export hands out into a map. It then returns them through
 * FreeDebugVersionInformation and closes the library.
 */
#include "VersionLibrary.h"

#include <dlfcn.h>

#include "NerivaneVersion.h"

namespace standin::test
{
std::map<std::string, std::string> ReadVersionPairs(const std::string& libraryPath)
{
    std::map<std::string, std::string> pairs;
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return pairs;
    auto get =
        reinterpret_cast<decltype(&GetDebugVersionInformation)>(dlsym(library, "GetDebugVersionInformation"));
    auto release = reinterpret_cast<decltype(&FreeDebugVersionInformation)>(
        dlsym(library, "FreeDebugVersionInformation"));
    // Both exports must be present; otherwise the map stays empty.
    if (get != nullptr && release != nullptr)
    {
        DebugVersionEntry* entries = nullptr;
        int count = get(&entries);
        for (int i = 0; i < count; ++i)
            if (entries[i].Key != nullptr && entries[i].Value != nullptr)
                pairs[entries[i].Key] = entries[i].Value;
        release(entries);
    }
    dlclose(library);
    return pairs;
}
} // namespace standin::test
