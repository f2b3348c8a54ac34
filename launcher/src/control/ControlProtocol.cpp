/*
 * Parses one text line of the control channel into a command with its argument or an error, and
 * renders a ControlStatus either as "Name: value" lines or as one JSON object. ParseControlRequest
 * looks up the first word in a fixed name table and then applies per-command argument rules. The
 * text formatter writes each value through AddLine, which keeps every line single and printable.
 * JsonString and EscapeControlCharacters both walk the text one UTF-8 sequence at a time using
 * Utf8Length. Each treats a byte that starts no valid sequence as a lone byte to replace or
 * escape.
 */
#include "ControlProtocol.h"

#include <cstdio>

namespace
{

// Pairs a request word with its command; words are matched by exact, case-sensitive comparison.
struct CommandName
{
    const char* m_Name;
    ControlCommand m_Command;
};

// Adding a command needs an entry here, or requests for it are refused as unknown.
constexpr CommandName c_Commands[] = {
    {"status", ControlCommand::e_Status},       {"start", ControlCommand::e_Start},
    {"stop", ControlCommand::e_Stop},           {"restart", ControlCommand::e_Restart},
    {"broadcast", ControlCommand::e_Broadcast}, {"backup", ControlCommand::e_Backup},
    {"reload", ControlCommand::e_Reload},       {"notify-test", ControlCommand::e_NotifyTest},
    {"check-updates", ControlCommand::e_CheckUpdates},
};

// Appended to refusals so the peer learns the accepted forms; it must stay in step with the table
// and with the argument rules in ParseControlRequest.
constexpr const char* c_Usage =
    "requests: status [--json], start, stop, restart, broadcast TEXT, backup, reload, notify-test, check-updates";

// Length of the UTF-8 sequence that starts at text[at], 0 when it is not a valid one.
size_t Utf8Length(const std::string& text, size_t at)
{
    // Reads bytes as unsigned so the bit tests below see 0x80 to 0xFF rather than negative values.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    uint32_t minimum = 0;
    uint32_t value = 0;
    if (lead < 0x80)
        return 1;
    // The lead byte gives the sequence length, the smallest code point that length may carry, and
    // its payload bits. A continuation byte (10xxxxxx) or 0xF8 to 0xFF as lead is refused.
    if ((lead & 0xE0) == 0xC0)
        length = 2, minimum = 0x80, value = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, minimum = 0x800, value = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, minimum = 0x10000, value = lead & 0x07;
    else
        return 0;
    // A sequence cut short by the end of the text is invalid, so callers never read past size().
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC gives ((0x2 << 6 | 0x02) << 6) | 0x2C =
        // 0x20AC, above the 0x800 minimum, so the length is 3. C0 80 decodes to 0, below the
        // two-byte minimum 0x80, so it is refused below.
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not text.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

// Adds "name: value" and a line end, or nothing at all when the value is empty, so empty string
// figures drop out of the text status.
void AddLine(std::string& out, const char* name, const std::string& value)
{
    if (value.empty())
        return;
    out += name;
    out += ": ";
    // A line stays one line whatever the server's files hold.
    for (char c : value)
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    out += '\n';
}

} // namespace

// Any C0 control or DEL anywhere refuses the whole line before words are looked at, a trailing CR
// included. The command word is everything before the first space; the rest is everything after
// that space, unchanged.
ParsedControlRequest ParseControlRequest(const std::string& line)
{
    ParsedControlRequest request;
    for (char c : line)
    {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        {
            request.m_Error = "The request holds a control character";
            return request;
        }
    }
    // Only the first space splits: "broadcast  hi" (two spaces) gives the argument " hi" with its
    // leading space kept.
    const size_t blank = line.find(' ');
    request.m_Name = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    bool known = false;
    for (const CommandName& command : c_Commands)
    {
        if (request.m_Name == command.m_Name)
        {
            request.m_Command = command.m_Command;
            known = true;
        }
    }
    if (!known)
    {
        // An empty line and an unknown word get different messages, both followed by the usage
        // text.
        request.m_Error = (request.m_Name.empty() ? std::string("Empty request")
                                                  : "Unknown request '" + request.m_Name + "'") +
                          "; " + c_Usage;
        return request;
    }
    if (request.m_Command == ControlCommand::e_Broadcast)
    {
        // The argument is kept even when the request is refused; a text of spaces only counts as
        // missing, so "broadcast   " fails.
        request.m_Argument = rest;
        if (rest.find_first_not_of(' ') == std::string::npos)
            request.m_Error = "broadcast needs the text to send";
        return request;
    }
    // Only the exact rest "--json" is accepted; "status --json " with a trailing space, or "status
    // -j", falls through to the no-argument refusal.
    if (request.m_Command == ControlCommand::e_Status && rest == "--json")
    {
        request.m_Json = true;
        return request;
    }
    // A space with nothing after it still counts as an argument, so "stop " is refused.
    if (blank != std::string::npos)
        request.m_Error = request.m_Name + " takes no argument; " + c_Usage;
    return request;
}

// Lines come in a fixed order; string figures vanish when empty and optional ones when unset, and
// the PID shows only while the server runs. Players reads "5/16" when the maximum is known,
// otherwise "5".
std::string FormatStatusText(const ControlStatus& status)
{
    std::string out;
    AddLine(out, "State", status.m_State);
    AddLine(out, "Restart", status.m_Restart);
    AddLine(out, "Server uptime", status.m_Uptime);
    AddLine(out, "Memory usage", status.m_Memory);
    AddLine(out, "Server version", status.m_Version);
    if (status.m_Running)
        AddLine(out, "Server PID", std::to_string(status.m_Pid));
    if (status.m_Answering)
        AddLine(out, "Answering", *status.m_Answering ? "yes" : "no");
    if (status.m_LastAnswerSeconds)
        AddLine(out, "Last answer", std::to_string(*status.m_LastAnswerSeconds) + " s ago");
    if (status.m_Players)
        AddLine(out, "Players", std::to_string(*status.m_Players) +
                                    (status.m_MaxPlayers ? "/" + std::to_string(*status.m_MaxPlayers) : ""));
    if (status.m_ServerName)
        AddLine(out, "Server name", *status.m_ServerName);
    if (status.m_BuildInstalled)
        AddLine(out, "Build installed", std::to_string(*status.m_BuildInstalled));
    if (status.m_BuildAvailable)
        AddLine(out, "Build available", std::to_string(*status.m_BuildAvailable));
    // Each update sentence becomes a line of its own, all named "Updates".
    for (const std::string& line : status.m_Updates)
        AddLine(out, "Updates", line);
    return out;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (size_t at = 0; at < text.size();)
    {
        const size_t length = Utf8Length(text, at);
        if (length == 0)
        {
            out += "\\ufffd";
            ++at;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == '"' || c == '\\')
            out += {'\\', static_cast<char>(c)};
        else if (c < 0x20 || c == 0x7F)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        }
        else
            out.append(text, at, length);
        at += length;
    }
    return out + "\"";
}

// Unlike JsonString, line ends and tabs pass through. Invalid bytes are shown as \xNN of the byte
// itself rather than replaced, and are handled one byte at a time.
std::string EscapeControlCharacters(const std::string& text)
{
    std::string out;
    char escaped[8];
    for (size_t at = 0; at < text.size();)
    {
        const size_t length = Utf8Length(text, at);
        const unsigned char c = static_cast<unsigned char>(text[at]);
        // U+0080 to U+009F: the 8-bit controls, CSI among them, which some terminals obey as ESC sequences.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        // Invalid bytes and one-byte controls other than newline and tab become \xNN of that byte,
        // e.g. ESC (0x1B) becomes \x1b.
        if (length == 0 || (length == 1 && ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F)))
        {
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
            ++at;
            continue;
        }
        if (c1)
        {
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned char>(text[at + 1]));
            out += escaped;
        }
        else
            out.append(text, at, length);
        at += length;
    }
    return out;
}

// Writes every key on every call, in a fixed order. Empty strings and unset optionals become null.
// The exceptions are state, which is always a string even when empty, and server_name, which is
// null only when unset.
std::string FormatStatusJson(const ControlStatus& status)
{
    const auto text = [](const std::string& value)
    { return value.empty() ? std::string("null") : JsonString(value); };
    // Generic over the optional integer figures; to_string gives plain decimal, which JSON accepts
    // as a number.
    const auto number = [](const auto& value)
    { return value ? std::to_string(*value) : std::string("null"); };
    std::string out = "{";
    out += "\"state\":" + JsonString(status.m_State);
    out += ",\"restart\":" + text(status.m_Restart);
    out += std::string(",\"running\":") + (status.m_Running ? "true" : "false");
    // The PID is reported only while the server runs, as in the text form.
    out += ",\"pid\":" + (status.m_Running ? std::to_string(status.m_Pid) : std::string("null"));
    out += ",\"uptime_seconds\":" + number(status.m_UptimeSeconds);
    out += ",\"uptime\":" + text(status.m_Uptime);
    out += ",\"memory_bytes\":" + number(status.m_MemoryBytes);
    out += ",\"peak_memory_bytes\":" + number(status.m_PeakMemoryBytes);
    out += ",\"memory\":" + text(status.m_Memory);
    out += ",\"version\":" + text(status.m_Version);
    const auto flag = [](const std::optional<bool>& value)
    { return value ? std::string(*value ? "true" : "false") : std::string("null"); };
    // Unset lists become null and set but empty ones become []. The comma test works because the
    // array starts as the one-character "[".
    const auto list = [](const std::optional<std::vector<std::string>>& values)
    {
        if (!values)
            return std::string("null");
        std::string array = "[";
        for (const std::string& value : *values)
            array += (array.size() > 1 ? "," : "") + JsonString(value);
        return array + "]";
    };
    out += ",\"answering\":" + flag(status.m_Answering);
    out += ",\"last_answer_seconds\":" + number(status.m_LastAnswerSeconds);
    out += ",\"players\":" + number(status.m_Players);
    out += ",\"max_players\":" + number(status.m_MaxPlayers);
    out +=
        ",\"server_name\":" + (status.m_ServerName ? JsonString(*status.m_ServerName) : std::string("null"));
    out += ",\"build_installed\":" + number(status.m_BuildInstalled);
    out += ",\"build_available\":" + number(status.m_BuildAvailable);
    out += ",\"update_due\":" + flag(status.m_UpdateDue);
    out += ",\"mods_outdated\":" + list(status.m_ModsOutdated);
    out += ",\"mods_unknown\":" + list(status.m_ModsUnknown);
    // The trailing line end makes the whole answer one line.
    return out + "}\n";
}
