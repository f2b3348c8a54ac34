#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a control request asks for. Each does what the window's button of the same name does.
enum class ControlCommand
{
    e_Status,
    e_Start,
    e_Stop,
    e_Restart,
    e_Broadcast,
    e_Backup,
    e_Reload,
    e_NotifyTest,
    e_CheckUpdates,
};

struct ParsedControlRequest
{
    ControlCommand m_Command = ControlCommand::e_Status;
    std::string m_Name;     // the command word as sent
    std::string m_Argument; // broadcast: the text
    bool m_Json = false;    // status --json
    std::string m_Error;    // why the request was refused; empty when it is sound
};

// Reads one request line: a command word, then what it takes. Control characters, unknown words and
// arguments a command does not take are refused.
ParsedControlRequest ParseControlRequest(const std::string& line);

// What `ctl status` reports: the status bar's figures for the server.
struct ControlStatus
{
    std::string m_State;   // the status line
    std::string m_Restart; // the restart line; may be empty
    bool m_Running = false;
    uint32_t m_Pid = 0;
    std::optional<int64_t> m_UptimeSeconds;
    std::string m_Uptime; // as the status bar writes it
    std::optional<uint64_t> m_MemoryBytes;
    std::optional<uint64_t> m_PeakMemoryBytes;
    std::string m_Memory;  // as the status bar writes it, e.g. "25.3MB (Peak:30.1MB)"
    std::string m_Version; // "revision/snapshot"; empty when unknown
    // From the server's query answers; unknown before the first query.
    std::optional<bool> m_Answering;
    std::optional<int64_t> m_LastAnswerSeconds; // seconds since the last answer
    std::optional<int32_t> m_Players;
    std::optional<int32_t> m_MaxPlayers;
    std::optional<std::string> m_ServerName;
    // From the update checks; unknown until one answered.
    std::optional<uint64_t> m_BuildInstalled;
    std::optional<uint64_t> m_BuildAvailable;
    std::optional<bool> m_UpdateDue;
    std::optional<std::vector<std::string>> m_ModsOutdated; // Workshop ids
    std::optional<std::vector<std::string>> m_ModsUnknown;
    std::vector<std::string> m_Updates; // what the update checks found, one sentence each
};

// One "Name: value" line per known figure.
std::string FormatStatusText(const ControlStatus& status);
// The same as one JSON object on one line; unknown figures are null.
std::string FormatStatusJson(const ControlStatus& status);
// The text as a terminal may show it: line ends and tabs stay, other control characters (C0, DEL and the
// 8-bit C1 set) and bytes that are not UTF-8 become \xNN or \u00NN, so a peer's answer cannot drive the
// terminal.
std::string EscapeControlCharacters(const std::string& text);
// A JSON string literal of the text: control characters escaped, bytes that are not UTF-8 replaced.
std::string JsonString(const std::string& text);
