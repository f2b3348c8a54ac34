/*
 * Turns a hook message into the JSON body its receiver takes. Discord gets a content line and one
 * embed, Slack gets a section and a context block, and any other kind gets the launcher's own flat
 * object. All three take the title, the sentence and the details from the same helpers, so a count
 * of dropped messages shows up both in the text and as a `dropped_messages` detail. Discord's
 * limits are counted in UTF-16 units by NextCharacter, which both CountDiscordCharacters and
 * CutText walk. BuildDiscordBody shares one budget of 6,000 units among the embed's parts.
 */
#include "HookBodies.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "ControlProtocol.h"

namespace
{
// Length of the UTF-8 sequence at text[at] and the UTF-16 units it makes; 1 byte and 1 unit for a byte that
// starts no valid sequence (it becomes U+FFFD in the body).
std::pair<size_t, size_t> NextCharacter(std::string_view text, size_t at)
{
    // Assumes at < text.size(); both callers loop only while that holds.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // A continuation byte (10xxxxxx) or a lead of 0xF8 or above gives 0 here, and so counts as one
    // invalid byte. Example: 0xC3 0xA9 gives {2, 1}, and a valid four-byte sequence gives {4, 2},
    // because UTF-16 needs a surrogate pair for it.
    size_t length = lead < 0x80             ? 1
                    : (lead & 0xE0) == 0xC0 ? 2
                    : (lead & 0xF0) == 0xE0 ? 3
                    : (lead & 0xF8) == 0xF0 ? 4
                                            : 0;
    // A sequence cut off by the end of the text also counts as a single invalid byte, and the walk
    // goes on at the next byte.
    if (length == 0 || at + length > text.size())
        return {1, 1};
    for (size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return {1, 1};
    return {length, length == 4 ? 2 : 1};
}

std::string Title(const HookMessage& message)
{
    // An empty server name falls back to a fixed title.
    return message.m_Server.empty() ? std::string("Vorlund server") : message.m_Server;
}

// The event's sentence, with the count of older messages that were dropped.
std::string Sentence(const HookMessage& message)
{
    std::string text = message.m_Event.m_Text;
    // Example: 3 dropped gives "... (3 earlier messages were dropped)", and 1 gives "... (1
    // earlier message was dropped)".
    if (message.m_Dropped > 0)
        text += " (" + std::to_string(message.m_Dropped) + " earlier message" +
                (message.m_Dropped == 1 ? " was" : "s were") + " dropped)";
    return text;
}

std::vector<std::pair<std::string, std::string>> Details(const HookMessage& message)
{
    std::vector<std::pair<std::string, std::string>> details = message.m_Event.m_Details;
    if (message.m_Dropped > 0)
        details.emplace_back("dropped_messages", std::to_string(message.m_Dropped));
    return details;
}

// The embed's colour by level; info and any value outside the switch share the last one.
int32_t DiscordColour(EventLevel level)
{
    switch (level)
    {
    case EventLevel::e_Error:
        return 0xE74C3C;
    case EventLevel::e_Warning:
        return 0xE67E22;
    case EventLevel::e_Info:
        break;
    }
    return 0x2ECC71;
}
} // namespace

size_t CountDiscordCharacters(std::string_view text)
{
    size_t units = 0;
    for (size_t at = 0; at < text.size();)
    {
        const auto [length, count] = NextCharacter(text, at);
        at += length;
        units += count;
    }
    return units;
}

std::string CutText(std::string_view text, size_t limit)
{
    // Text within the limit comes back whole and without an ellipsis. With limit 0, any longer
    // text becomes empty, since even the ellipsis would not fit.
    if (CountDiscordCharacters(text) <= limit)
        return std::string(text);
    if (limit == 0)
        return {};
    size_t units = 0;
    size_t at = 0;
    while (at < text.size())
    {
        const auto [length, count] = NextCharacter(text, at);
        // Stops one unit short of the limit, because the ellipsis counts as one unit. Example:
        // "abcdef" with limit 4 keeps "abc" and ends at 4 units. A four-byte character that would
        // need the last two units is left out whole.
        if (units + count > limit - 1) // room for the ellipsis
            break;
        at += length;
        units += count;
    }
    return std::string(text.substr(0, at)) + "\xE2\x80\xA6";
}

std::string FormatIsoTime(nrv::Timestamp time)
{
    char text[40] = {};
    nrv::Timestamp::Format(time, text, sizeof(text), "%Y-%m-%dT%H:%M:%S", false);
    char millis[8];
    // Milliseconds always take three digits, so 5 ms gives ".005Z".
    std::snprintf(millis, sizeof(millis), ".%03uZ", time.GetMilliseconds());
    return std::string(text) + millis;
}

std::string BuildDiscordBody(const HookMessage& message)
{
    const LauncherEvent& event = message.m_Event;
    const std::string title = CutText(Title(message), DiscordLimits::e_Title);
    const std::string footer =
        std::string(GetEventName(event.m_Type)) + " \xC2\xB7 " + GetLevelName(event.m_Level);
    // Example: a title of 20 units and a footer of 25 leave 5,955 units for the description and
    // the fields.
    size_t budget =
        DiscordLimits::e_EmbedTotal - CountDiscordCharacters(title) - CountDiscordCharacters(footer);
    // The fields give way to the description: at most 25, and only while the total stays within its bound.
    std::string fields;
    size_t fieldCount = 0;
    const auto details = Details(message);
    // The description is cut first, so it gets its share before the fields take what is left.
    const std::string description =
        CutText(Sentence(message), std::min(DiscordLimits::e_Description, budget));
    budget -= CountDiscordCharacters(description);
    for (const auto& [name, value] : details)
    {
        if (fieldCount == DiscordLimits::e_Fields)
            break;
        const std::string fieldName = CutText(name, DiscordLimits::e_FieldName);
        const std::string fieldValue =
            CutText(value.empty() ? std::string("-") : value, DiscordLimits::e_FieldValue);
        // The first field that does not fit ends the loop; smaller fields after it are not tried.
        const size_t size = CountDiscordCharacters(fieldName) + CountDiscordCharacters(fieldValue);
        if (size > budget)
            break;
        budget -= size;
        fields += std::string(fieldCount++ == 0 ? "" : ",") + "{\"name\":" + JsonString(fieldName) +
                  ",\"value\":" + JsonString(fieldValue) + ",\"inline\":true}";
    }
    // The content is outside the embed's total. It uses the uncut title and is cut as a whole to
    // 2,000 units.
    const std::string content =
        CutText("**" + Title(message) + "**: " + Sentence(message), DiscordLimits::e_Content);
    std::string body = "{\"content\":" + JsonString(content);
    // An empty parse list keeps names in the content from being turned into mentions.
    body += ",\"allowed_mentions\":{\"parse\":[]}";
    body += ",\"embeds\":[{\"title\":" + JsonString(title);
    body += ",\"description\":" + JsonString(description);
    body += ",\"color\":" + std::to_string(DiscordColour(event.m_Level));
    body += ",\"fields\":[" + fields + "]";
    body += ",\"footer\":{\"text\":" + JsonString(footer) + "}";
    body += ",\"timestamp\":" + JsonString(FormatIsoTime(event.m_Time)) + "}]}";
    return body;
}

// Slack cuts a section's text at 3,000 characters and takes at most 10 fields of 2,000.
std::string BuildSlackBody(const HookMessage& message)
{
    const LauncherEvent& event = message.m_Event;
    // The same text serves as the message's fallback `text` and as the section's text.
    const std::string text = CutText(Title(message) + ": " + Sentence(message), 3000);
    std::string body = "{\"text\":" + JsonString(text);
    body +=
        ",\"blocks\":[{\"type\":\"section\",\"text\":{\"type\":\"plain_text\",\"text\":" + JsonString(text) +
        "}";
    std::string fields;
    size_t count = 0;
    for (const auto& [name, value] : Details(message))
    {
        if (count == 10)
            break;
        fields += std::string(count++ == 0 ? "" : ",") +
                  "{\"type\":\"plain_text\",\"text\":" + JsonString(CutText(name + ": " + value, 2000)) + "}";
    }
    // A message without details gets no `fields` key at all, rather than an empty array.
    if (count > 0)
        body += ",\"fields\":[" + fields + "]";
    body += "},{\"type\":\"context\",\"elements\":[{\"type\":\"plain_text\",\"text\":" +
            JsonString(std::string(GetEventName(event.m_Type)) + " \xC2\xB7 " + GetLevelName(event.m_Level) +
                       " \xC2\xB7 " + FormatIsoTime(event.m_Time)) +
            "}]}]}";
    return body;
}

std::string BuildJsonBody(const HookMessage& message)
{
    const LauncherEvent& event = message.m_Event;
    // Nothing is cut here; the full sentence and every detail go out.
    std::string body = "{\"event\":" + JsonString(GetEventName(event.m_Type));
    body += ",\"level\":" + JsonString(GetLevelName(event.m_Level));
    body += ",\"server\":" + JsonString(Title(message));
    body += ",\"text\":" + JsonString(Sentence(message));
    body += ",\"time\":" + JsonString(FormatIsoTime(event.m_Time));
    body += ",\"details\":{";
    bool first = true;
    for (const auto& [name, value] : Details(message))
    {
        body += (first ? "" : ",") + JsonString(name) + ":" + JsonString(value);
        first = false;
    }
    return body + "}}";
}

std::string BuildHookBody(HookKind kind, const HookMessage& message)
{
    // A kind outside the switch gets the JSON body too.
    switch (kind)
    {
    case HookKind::e_Discord:
        return BuildDiscordBody(message);
    case HookKind::e_Slack:
        return BuildSlackBody(message);
    case HookKind::e_Json:
        break;
    }
    return BuildJsonBody(message);
}
