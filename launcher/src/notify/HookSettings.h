#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LauncherEvents.h"

class LauncherIni;

// What the receiving end understands: Discord's execute-webhook body, Slack's incoming-webhook body, or the
// launcher's own JSON object.
enum class HookKind : int32_t
{
    e_Discord,
    e_Slack,
    e_Json,
};
const char* GetHookKindName(HookKind kind);
std::optional<HookKind> FindHookKind(std::string_view name);

// One "[Hook NAME]" section of Tovrin.ini.
struct HookSettings
{
    std::string m_Name;
    // The address holds a secret (Discord's token is part of it): it goes to the request and nowhere else.
    std::string m_Url;
    std::string m_Host; // what the log may say of the address
    HookKind m_Kind = HookKind::e_Json;
    std::bitset<static_cast<size_t>(LauncherEventType::e_Count)> m_Events;
    EventLevel m_MinLevel = EventLevel::e_Info;

    bool operator==(const HookSettings&) const = default;
};

// The hooks of the file, in file order. A section without a usable Url, or with a Kind, Events or MinLevel
// that does not parse, is left out with a log line that names it (never its address).
std::vector<HookSettings> ParseHookSettings(const LauncherIni& ini);

// The host part of an http:// or https:// address ("discord.com"); empty when the text is no such address.
std::string GetUrlHost(std::string_view url);

// The detail of server_started and server_crashed that counts the quick exits in a row so far. In a crash
// loop the hooks hear of the first crash and then of each back-off step, not of every retry and crash.
inline constexpr const char* c_QuickExitsDetail = "quick_exits_in_a_row";
bool IsCrashLoopRepeat(const LauncherEvent& event);

// Whether the hook takes the event: its name is in Events, its level is at least MinLevel, and it is one that
// hooks receive at all (not a repeat of a crash loop).
bool HookWantsEvent(const HookSettings& hook, const LauncherEvent& event);
