/*
 * Builds, on first lookup, a table with one entry per code-name index. Every index first gets a
 * placeholder name such as "Code007" under the root. The listed subsystems then overwrite their
 * own slots with a real name and parent. GetCodeNameEntry is the way in and answers any index.
 */
#include "nrv/Log.h"

#include <array>
#include <cstdio>

namespace nrv
{

const InfoLevelDisplay g_InfoLevelDisplay[e_DebugLevelCount] = {
    {"INFO0", 15},      {"INFO1", 15},     {"INFO2", 15},     {"CODEWARNING", 14},
    {"DATAWARNING", 6}, {"DATAERROR", 13}, {"CODEERROR", 12}, {"IMPORTANT", 11},
};

namespace
{
struct NamedCode
{
    int32_t m_Index;
    const char* m_Name;
    int32_t m_Parent;
};

// The subsystems this program logs in; the rest of the engine's table is placeholders.
constexpr NamedCode s_NamedCodes[] = {
    {e_Root, "Root", -1},
    {e_Core, "Core", e_Root},
    {e_Initialization, "Initialization", e_Core},
    {e_ErrorHandling, "ErrorHandling", e_Root},
    {e_Configuration, "Configuration", e_Root},
    {e_WatchDog, "WatchDog", e_Root},
    {e_StdErr, "StdErr", e_Root},
    {e_StdOut, "StdOut", e_Root},
    {e_Main, "Main", e_Root},
    {e_BugReport, "BugReport", e_Root},
    {e_DeltaTimer, "DeltaTimer", e_Root},
    {e_IOFIle, "IOFIle", e_Root},
    {e_Server, "Server", e_Root},
    {e_URLWrapper, "URLWrapper", e_Root},
    {e_CrashReporter, "CrashReporter", e_Root},
    {e_Tovrin, "Tovrin", e_Root},
    {e_Threads, "Threads", e_Root},
};

struct CodeNameTable
{
    std::array<CodeNameEntry, e_CodeNamesCount> m_Entries;
    // Holds the placeholder text, so the entries can point into it for as long as the table lives.
    std::array<std::array<char, 16>, e_CodeNamesCount> m_PlaceholderNames;

    CodeNameTable()
    {
        for (int32_t i = 0; i < e_CodeNamesCount; ++i)
        {
            std::snprintf(m_PlaceholderNames[i].data(), m_PlaceholderNames[i].size(), "Code%03d", i);
            m_Entries[i] = CodeNameEntry{m_PlaceholderNames[i].data(), 0, e_Root};
        }
        // Runs after the placeholders, so a listed subsystem replaces its slot; an index listed
        // twice would keep its later row.
        for (const NamedCode& code : s_NamedCodes)
            m_Entries[code.m_Index] = CodeNameEntry{code.m_Name, 0, code.m_Parent};
    }
};
} // namespace

const CodeNameEntry& GetCodeNameEntry(int32_t category)
{
    // Built once, on the first call; the language makes that first construction safe across
    // threads.
    static const CodeNameTable s_Table;
    // An index outside the table gets the root entry, not an error.
    if (category < 0 || category >= e_CodeNamesCount)
        return s_Table.m_Entries[e_Root];
    return s_Table.m_Entries[category];
}

} // namespace nrv
