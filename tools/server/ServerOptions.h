#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QueryResponder.h"

// What the server proper takes from its command line and from its test knobs.
namespace standin
{
enum class WriteMode
{
    e_Whole, // one write per reply
    e_Split, // each reply in three writes with pauses between them
    e_Bytes, // one write per byte
};

// What answers a login in place of the auth reply.
enum class AuthReply
{
    e_Normal,    // an auth reply: the request id, or -1 for a wrong password
    e_Junk,      // a packet of 10,240 bytes of 'J' (id, type and body)
    e_ValueType, // a response value (type 0) with the request id
    e_OtherId,   // an auth reply with the request id + 1
};

// Which answer the hostile habits (reply size, endless stream, cut answer) spoil.
enum class RconAnswer
{
    e_Auth,    // the auth reply
    e_Command, // the reply to a command
    e_Other,   // the empty values before the auth reply, the answer to other packets: never spoiled
};

// The remote console's habits; the defaults behave like the game's own server.
struct RconHabits
{
    int m_EmptyBeforeAuth = 0; // empty response values before the auth reply (Valve's servers send one)
    AuthReply m_AuthReply = AuthReply::e_Normal;
    bool m_Silent = false;              // accepts connections and never answers
    bool m_WrongIds = false;            // command replies carry the request id + 1
    bool m_Coalesce = false;            // every packet answered in one poll round goes out in one write
    bool m_EmptyReply = false;          // command replies have an empty body
    int m_ReplyBodyLength = -1;         // command reply bodies padded or cut to this length; -1 leaves them
    std::optional<int32_t> m_ReplySize; // the size field of the spoiled answer, whatever follows
    RconAnswer m_SpoiledAnswer = RconAnswer::e_Command;
    bool m_Endless = false;   // after the spoiled answer, full-size junk packets until the client goes away
    bool m_CutAnswer = false; // only the first half of the spoiled answer, then the connection is closed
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
    double m_HangAfterSeconds = 0; // the whole server stops (log, answers, close requests) after this; 0 never
    RconHabits m_Rcon;
    QueryHabits m_Query;
};

// The root is three folders above the server's own executable.
ServerOptions ReadServerOptions(int argc, char** argv);
} // namespace standin
