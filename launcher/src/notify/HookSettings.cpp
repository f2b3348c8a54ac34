/*
 * Reads the hook settings from the launcher's ini and decides which events each hook takes.
 * ParseHookSettings walks the sections named "Hook <name>". ParseHook checks Url, Kind, Events and
 * MinLevel in that order and drops the section at the first bad value, with a log line. A name
 * already taken, ignoring case, is dropped too. HookWantsEvent is the per-event filter, and
 * GetUrlHost gives the part of the address that log lines may show.
 */
#include "HookSettings.h"

#include <strings.h>

#include <cstdlib>

#include "nrv/Log.h"

#include "LauncherIni.h"

namespace
{
constexpr std::string_view c_HookPrefix = "Hook ";
// Both GetHookKindName and FindHookKind convert by index, so this order must match HookKind's
// values.
constexpr const char* c_KindNames[] = {"discord", "slack", "json"};

bool SameName(std::string_view a, std::string_view b)
{
    // Equal length first, then a case-blind compare: "Discord" matches "discord", but "disc" does
    // not.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The events the hooks may name: the capability-only ones (players_changed, server_ready) are no message.
bool IsHookEvent(LauncherEventType type)
{
    // Relies on every message event having a lower value than e_PlayersChanged.
    return type < LauncherEventType::e_PlayersChanged;
}

bool ParseEvents(std::string_view text, HookSettings& hook, std::string& bad)
{
    text = Trim(text);
    // An empty value, or "all" in any case, sets every message event.
    if (text.empty() || SameName(text, "all"))
    {
        for (size_t i = 0; i < static_cast<size_t>(LauncherEventType::e_PlayersChanged); ++i)
            hook.m_Events.set(i);
        return true;
    }
    while (!text.empty())
    {
        const size_t comma = text.find(',');
        const std::string_view word = Trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // Empty items, as in "a,,b" or after a trailing comma, are skipped.
        if (word.empty())
            continue;
        const std::optional<LauncherEventType> type = FindEventByName(word);
        // A capability-only name is refused like an unknown one, and `bad` carries it to the log
        // line.
        if (!type || !IsHookEvent(*type))
        {
            bad = word;
            return false;
        }
        hook.m_Events.set(static_cast<size_t>(*type));
    }
    // Fails when the list set no event.
    return hook.m_Events.any();
}

bool ParseHook(const LauncherIni& ini, const std::string& section, HookSettings& hook)
{
    const char* file = ini.GetPath().c_str();
    // The name is whatever follows "Hook ", trimmed of spaces and tabs.
    hook.m_Name = Trim(std::string_view(section).substr(c_HookPrefix.size()));
    if (hook.m_Name.empty())
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "%s: a [Hook] section without a name is left out", file);
        return false;
    }
    // This pointer stays valid, since m_Name is not changed below.
    const char* name = hook.m_Name.c_str();
    hook.m_Url = ini.GetText(section, "Url");
    hook.m_Host = GetUrlHost(hook.m_Url);
    if (hook.m_Host.empty())
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin,
                "%s: hook %s has no http:// or https:// address in Url: it is left out", file, name);
        return false;
    }
    // Kind, Events and MinLevel have defaults; Url has none and must give a host.
    const std::string kind = ini.GetText(section, "Kind", "json");
    const std::optional<HookKind> parsedKind = FindHookKind(kind);
    if (!parsedKind)
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin,
                "%s: hook %s has Kind '%s' (discord, slack or json): it is left out", file, name,
                kind.c_str());
        return false;
    }
    hook.m_Kind = *parsedKind;
    std::string bad;
    if (!ParseEvents(ini.GetText(section, "Events", "all"), hook, bad))
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin,
                "%s: hook %s names the unknown event '%s' in Events: it is left out", file, name,
                bad.c_str());
        return false;
    }
    const std::string level = ini.GetText(section, "MinLevel", "info");
    const std::optional<EventLevel> parsedLevel = FindLevelByName(level);
    if (!parsedLevel)
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin,
                "%s: hook %s has MinLevel '%s' (info, warning or error): it is left out", file, name,
                level.c_str());
        return false;
    }
    hook.m_MinLevel = *parsedLevel;
    return true;
}
} // namespace

const char* GetHookKindName(HookKind kind)
{
    const size_t index = static_cast<size_t>(kind);
    return index < std::size(c_KindNames) ? c_KindNames[index] : "json";
}

std::optional<HookKind> FindHookKind(std::string_view name)
{
    for (size_t i = 0; i < std::size(c_KindNames); ++i)
        if (SameName(name, c_KindNames[i]))
            return static_cast<HookKind>(i);
    return std::nullopt;
}

std::vector<HookSettings> ParseHookSettings(const LauncherIni& ini)
{
    std::vector<HookSettings> hooks;
    for (const std::string& section : ini.GetSections())
    {
        // The prefix match ignores case, so a section called "hook Alerts" is read too.
        if (section.size() < c_HookPrefix.size() ||
            !SameName(std::string_view(section).substr(0, c_HookPrefix.size()), c_HookPrefix))
            continue;
        HookSettings hook;
        if (!ParseHook(ini, section, hook))
            continue;
        bool taken = false;
        // The first hook with a given name is kept; later ones with the same name, in any case,
        // are logged and left out.
        for (const HookSettings& other : hooks)
            taken = taken || SameName(other.m_Name, hook.m_Name);
        if (taken)
        {
            NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "%s: a second hook named %s is left out",
                    ini.GetPath().c_str(), hook.m_Name.c_str());
            continue;
        }
        hooks.push_back(std::move(hook));
    }
    return hooks;
}

std::string GetUrlHost(std::string_view url)
{
    for (std::string_view scheme : {"http://", "https://"})
    {
        if (url.size() <= scheme.size() || !SameName(url.substr(0, scheme.size()), scheme))
            continue;
        std::string_view rest = url.substr(scheme.size());
        // Whitespace anywhere after the scheme refuses the whole address.
        if (rest.find_first_of(" \t\r\n") != std::string_view::npos)
            return {};
        rest = rest.substr(0, rest.find_first_of("/?#"));
        // user:password@ is part of the secret, never of what the log shows.
        if (const size_t at = rest.rfind('@'); at != std::string_view::npos)
            rest = rest.substr(at + 1);
        return std::string(rest);
    }
    return {};
}

bool IsCrashLoopRepeat(const LauncherEvent& event)
{
    // A missing or non-numeric detail gives 0 from atoi.
    const int quickExits = std::atoi(event.GetDetail(c_QuickExitsDetail).c_str());
    // Example: a crash with 1 quick exit is sent but one with 2 is not, and a start with any quick
    // exit is not sent.
    return (event.m_Type == LauncherEventType::e_ServerCrashed && quickExits > 1) ||
           (event.m_Type == LauncherEventType::e_ServerStarted && quickExits > 0);
}

bool HookWantsEvent(const HookSettings& hook, const LauncherEvent& event)
{
    // All four must hold: a message event, not a crash-loop repeat, chosen in Events, and at least
    // MinLevel.
    return IsHookEvent(event.m_Type) && !IsCrashLoopRepeat(event) &&
           hook.m_Events.test(static_cast<size_t>(event.m_Type)) && event.m_Level >= hook.m_MinLevel;
}
