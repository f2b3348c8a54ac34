#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "HookSettings.h"
#include "LauncherEvents.h"

// One message for a hook: the event, the server's name, and how many older messages the full queue dropped
// before it.
struct HookMessage
{
    LauncherEvent m_Event;
    std::string m_Server;
    uint32_t m_Dropped = 0;
};

// Discord's documented limits of an execute-webhook body. Longer texts are cut, never refused.
struct DiscordLimits
{
    static constexpr size_t e_Content = 2000;
    static constexpr size_t e_Title = 256;
    static constexpr size_t e_Description = 4096;
    static constexpr size_t e_Fields = 25;
    static constexpr size_t e_FieldName = 256;
    static constexpr size_t e_FieldValue = 1024;
    static constexpr size_t e_Footer = 2048;
    static constexpr size_t e_EmbedTotal = 6000; // title, description, field names and values, footer
};

// The request body for the hook's kind: Discord's `content` and one embed, Slack's `text` and `blocks`, or
// the launcher's own object {event, level, server, text, time, details}.
std::string BuildHookBody(HookKind kind, const HookMessage& message);
std::string BuildDiscordBody(const HookMessage& message);
std::string BuildSlackBody(const HookMessage& message);
std::string BuildJsonBody(const HookMessage& message);

// The text cut to at most `limit` characters as Discord counts them (UTF-16 units), ending with "…" when
// cut; never in the middle of a character. Bytes that are not UTF-8 count as one replacement character.
std::string CutText(std::string_view text, size_t limit);
// Characters as Discord counts them.
size_t CountDiscordCharacters(std::string_view text);
// "2024-03-05T04:00:12.345Z"
std::string FormatIsoTime(nrv::Timestamp time);
