#pragma once

#include <optional>
#include <string>
#include <vector>

// What the server proper takes from its command line and from its test knobs.
namespace standin
{
enum class WriteMode
{
    e_Whole, // one write per reply
    e_Split, // each reply in three writes with pauses between them
    e_Bytes, // one write per byte
};

// The remote console's habits; the defaults behave like the game's own server.
struct RconHabits
{
    bool m_EmptyBeforeAuth = false; // an empty response value before the auth reply, as Valve's servers send
    bool m_Silent = false;          // accepts connections and never answers
    bool m_WrongIds = false;        // command replies carry the request id + 1
    bool m_Coalesce = false;        // every packet answered in one poll round goes out in one write
    bool m_EmptyReply = false;      // command replies have an empty body
    int m_ReplyBodyLength = -1;     // command reply bodies padded or cut to this length; -1 leaves them
    std::optional<int> m_ReplySize; // the size field of command replies, whatever follows
    WriteMode m_WriteMode = WriteMode::e_Whole;
    int m_WritePauseMs = 2;
};

struct ServerOptions
{
    std::string m_Root;               // installation root, ends with '/'
    std::string m_Multihome;          // dotted IPv4 address to bind to; empty binds all addresses
    std::vector<std::string> m_Notes; // what the command line held that the log should mention

    int m_CloseDelayMs = 300;
    int m_LogIntervalMs = 2000;
    bool m_IgnoreClose = false;
    bool m_CrashAtStart = false;
    double m_CrashAfterSeconds = 0; // 0 never
    bool m_ExitAtOnce = false;
    int m_ExitCode = 1;
    bool m_RefuseBind = false;
    RconHabits m_Rcon;
};

// The root is three folders above the server's own executable.
ServerOptions ReadServerOptions(int argc, char** argv);
} // namespace standin
