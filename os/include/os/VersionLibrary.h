#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace os
{

// The call shape of the game's version exports, as C functions of a shared library:
//   int GetDebugVersionInformation(const DebugVersionPair** pairs);  sets *pairs, returns their number
//   void FreeDebugVersionInformation(const DebugVersionPair* pairs); takes the array back
extern "C"
{
    struct DebugVersionPair
    {
        const char* m_Key;
        const char* m_Value;
    };
    using GetDebugVersionInformationFn = int (*)(const DebugVersionPair** pairs);
    using FreeDebugVersionInformationFn = void (*)(const DebugVersionPair* pairs);
}

inline constexpr const char* e_GetVersionExport = "GetDebugVersionInformation";
inline constexpr const char* e_FreeVersionExport = "FreeDebugVersionInformation";

// Loads the library in a short-lived child process, calls the two exports there and returns the pairs whose
// key and value are both set (a repeated key keeps the later value). A library that is missing, lacks an
// export, crashes or takes longer than timeoutMs gives false; the launcher itself never runs its code.
bool ReadVersionLibrary(const std::string& path, std::map<std::string, std::string>& pairs,
                        uint32_t timeoutMs = 2000);

} // namespace os
