/*
 * Holds the table of Tovrin.ini keys that the Preferences dialog edits, each with its kind,
 * default, bounds and text check, and hands it out whole or by name. CheckLauncherValue judges a
 * proposed value and gives the dialog a reason when it fails. ReadLauncherInteger and
 * ReadLauncherBool read a key from a LauncherIni, using the table's default and bounds as the
 * fallback. The order of the table is the order of the dialog's fields, and the dialog's check
 * finds a key by that index.
 */
#include "LauncherKeys.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "LauncherIni.h"

namespace
{
using K = LauncherKeyKind;
using C = LauncherTextCheck;

// Each feature's keys, in the order the dialog shows them.
const std::array c_Keys = {
    LauncherKey{"Health", "RestartUnresponsive", K::e_Bool, "false", 0, 0,
                "Restart a server that stops answering"},
    LauncherKey{"Health", "GraceMinutes", K::e_Integer, "10", 1, 24 * 60,
                "Minutes a started server may take to answer"},
    LauncherKey{"Health", "UnresponsiveMinutes", K::e_Integer, "5", 1, 24 * 60,
                "Minutes without an answer before it counts as hung"},
    LauncherKey{"Health", "PostponeRestartMaxMinutes", K::e_Integer, "0", 0, 24 * 60,
                "Longest wait for an empty server before the daily restart (0: no wait)"},
    LauncherKey{"Updates", "CheckMinutes", K::e_Integer, "30", 5, 7 * 24 * 60,
                "Minutes between update checks"},
    LauncherKey{"Updates", "Apply", K::e_Bool, "false", 0, 0,
                "Restart to apply updates, with the players warned"},
    LauncherKey{"Notifications", "LowDiskGB", K::e_Integer, "2", 0, 1 << 20,
                "Warn when free disk space falls below (GB)"},
    LauncherKey{"Metrics", "File", K::e_Text, "", 0, 0, "Metrics file (Prometheus text format)", C::e_Path},
    LauncherKey{"Metrics", "Listen", K::e_Text, "", 0, 0, "Serve metrics on (ADDRESS:PORT)",
                C::e_ListenAddress},
};

bool SameName(std::string_view a, std::string_view b)
{
    // Names compare without letter case and only at equal length, so "Health" matches "HEALTH" but
    // not "Healthy".
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool CheckListenAddress(std::string_view text)
{
    // The split is at the last colon, so "[::1]:9810" yields port 9810. The address part is not
    // checked beyond being non-empty, so ":80" fails.
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    std::string_view port = text.substr(colon + 1);
    uint32_t number = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The port must be the whole rest of the text and lie in 1..65535: "0", "65536" and "80x" all
    // fail.
    return error == std::errc() && end == port.data() + port.size() && number > 0 && number < 65536;
}

bool CheckUrl(std::string_view text)
{
    for (std::string_view scheme : {"http://", "https://"})
        if (text.starts_with(scheme) && text.size() > scheme.size() && text[scheme.size()] != '/')
            return text.find_first_of(" \t") == std::string_view::npos;
    return false;
}
} // namespace

std::span<const LauncherKey> GetLauncherKeys()
{
    return c_Keys;
}

const LauncherKey* FindLauncherKey(const char* section, const char* key)
{
    for (const LauncherKey& entry : c_Keys)
        if (SameName(entry.m_Section, section) && SameName(entry.m_Key, key))
            return &entry;
    return nullptr;
}

bool CheckLauncherValue(const LauncherKey& key, const char* value, const char** why)
{
    // value must not be null; the string_view is built from it directly.
    std::string_view text(value);
    const char* reason = nullptr;
    switch (key.m_Kind)
    {
    case K::e_Bool:
    {
        bool parsed = false;
        if (!ParseLauncherBool(text, parsed))
            reason = "must be true or false";
        break;
    }
    case K::e_Integer:
    {
        int64_t number = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // The empty test comes first and gives the same reason as any other text that is not a
        // bounded whole number.
        if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
            number < key.m_Least || number > key.m_Most)
            reason = "must be a whole number within its bounds";
        break;
    }
    case K::e_Text:
        // An empty text passes every check, as each text check allows an empty value.
        if (text.empty())
            break;
        if (key.m_Check == C::e_Url && !CheckUrl(text))
            reason = "must be an http:// or https:// address";
        else if (key.m_Check == C::e_ListenAddress && !CheckListenAddress(text))
            reason = "must be ADDRESS:PORT, for example 127.0.0.1:9810";
        else if (key.m_Check == C::e_Path && text.front() != '/')
            reason = "must be an absolute path";
        break;
    }
    // why is set even on success, then to null, so the caller never sees a stale reason.
    if (why)
        *why = reason;
    return reason == nullptr;
}

int32_t ReadLauncherInteger(const LauncherIni& ini, const char* section, const char* key)
{
    const LauncherKey* entry = FindLauncherKey(section, key);
    // A key that is missing from the table or is not an integer gives 0, with no log line.
    if (!entry || entry->m_Kind != K::e_Integer)
        return 0;
    // The default text goes through atoi: "10" becomes 10, and the bounds come from the same table
    // entry.
    return ini.GetInteger(section, key, std::atoi(entry->m_Default), entry->m_Least, entry->m_Most);
}

bool ReadLauncherBool(const LauncherIni& ini, const char* section, const char* key)
{
    const LauncherKey* entry = FindLauncherKey(section, key);
    bool fallback = false;
    // A key that is not in the table falls back to false.
    if (entry)
        ParseLauncherBool(entry->m_Default, fallback);
    return ini.GetBool(section, key, fallback);
}
