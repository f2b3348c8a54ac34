/*
 * Builds the server's options from its command line and from knobs named with the STANDIN_ prefix,
 * loaded from the server knob file under the installation root. ReadServerOptions first derives
 * the root from the executable's own path, then scans the arguments for a multihome address, then
 * loads the knobs and copies each one into its field. The remote console and query habits are
 * handed to their own readers. Arguments it does not use are kept as notes for the log rather than
 * rejected.
 */
#include "ServerOptions.h"

#include <strings.h>

#include <arpa/inet.h>

#include "Files.h"
#include "Knobs.h"
#include "Layout.h"

namespace standin
{
// Only arguments beginning with -MULTIHOME= in any letter case are used, and every other argument
// becomes a note. Each valid one overwrites m_Multihome, so the last valid one wins.
static void ReadArguments(int argc, char** argv, ServerOptions& options)
{
    const std::string prefix = "-MULTIHOME=";
    for (int i = 1; i < argc; ++i)
    {
        std::string argument = argv[i];
        if (strncasecmp(argument.c_str(), prefix.c_str(), prefix.size()) != 0)
        {
            options.m_Notes.push_back("Ignoring argument '" + argument + "'");
            continue;
        }
        std::string address = argument.substr(prefix.size());
        in_addr parsed{};
        // inet_pton returns 1 only for dotted IPv4 text. A host name or IPv6 text is noted and
        // leaves the previous value in place, which is empty by default.
        if (inet_pton(AF_INET, address.c_str(), &parsed) == 1)
            options.m_Multihome = address;
        else
            options.m_Notes.push_back("Ignoring invalid multihome address '" + address + "'");
    }
}

// Matching is case-sensitive, and any other text, including an empty or misspelled word, falls
// back to one write per reply.
static WriteMode ParseWriteMode(const std::string& text)
{
    if (text == "split")
        return WriteMode::e_Split;
    if (text == "bytes")
        return WriteMode::e_Bytes;
    return WriteMode::e_Whole;
}

// Case-sensitive, and unknown text falls back to the normal auth reply.
static AuthReply ParseAuthReply(const std::string& text)
{
    if (text == "junk")
        return AuthReply::e_Junk;
    if (text == "value_type")
        return AuthReply::e_ValueType;
    if (text == "other_id")
        return AuthReply::e_OtherId;
    return AuthReply::e_Normal;
}

static void ReadRconKnobs(const Knobs& knobs, RconHabits& rcon)
{
    rcon.m_EmptyBeforeAuth = static_cast<int>(knobs.GetInt("rcon_empty_before_auth", 0));
    rcon.m_AuthReply = ParseAuthReply(knobs.GetString("rcon_auth_reply", "normal"));
    rcon.m_Silent = knobs.GetBool("rcon_silent");
    rcon.m_WrongIds = knobs.GetBool("rcon_wrong_ids");
    rcon.m_Coalesce = knobs.GetBool("rcon_coalesce");
    rcon.m_EmptyReply = knobs.GetBool("rcon_empty_reply");
    // The default of -1 leaves command reply bodies as they are.
    rcon.m_ReplyBodyLength = static_cast<int>(knobs.GetInt("rcon_reply_body_length", -1));
    // Taken as the field's 32 bits, so 2147483648 arrives as the bits 0x80000000.
    if (knobs.Find("rcon_reply_size"))
        rcon.m_ReplySize =
            static_cast<int32_t>(static_cast<uint32_t>(knobs.GetInt("rcon_reply_size", 0) & 0xFFFFFFFF));
    // Only the exact word "auth" spoils the auth reply; any other value spoils the command reply,
    // and e_Other is never chosen here.
    rcon.m_SpoiledAnswer =
        knobs.GetString("rcon_spoil", "command") == "auth" ? RconAnswer::e_Auth : RconAnswer::e_Command;
    rcon.m_Endless = knobs.GetBool("rcon_endless");
    rcon.m_CutAnswer = knobs.GetBool("rcon_cut_answer");
    rcon.m_WriteMode = ParseWriteMode(knobs.GetString("rcon_write_mode", "whole"));
    rcon.m_WritePauseMs = static_cast<int>(knobs.GetInt("rcon_write_pause_ms", 2));
}

ServerOptions ReadServerOptions(int argc, char** argv)
{
    ServerOptions options;
    std::string binaryFolder = ParentFolder(SelfExePath());
    // The executable sits three folders below the root. For <root>/a/b/c/server, binaryFolder is
    // <root>/a/b/c, and three ParentFolder steps lead back to <root>, which then gets a trailing
    // slash.
    options.m_Root = WithSlash(ParentFolder(ParentFolder(ParentFolder(binaryFolder))));
    ReadArguments(argc, argv, options);

    Knobs knobs("STANDIN_");
    knobs.LoadFile(options.m_Root + kServerKnobFile);
    // Each default here is the field's own initial value, so an absent knob keeps the header's
    // value, for example 300 ms here.
    options.m_CloseDelayMs = static_cast<int>(knobs.GetInt("close_delay_ms", options.m_CloseDelayMs));
    options.m_LogIntervalMs = static_cast<int>(knobs.GetInt("log_interval_ms", options.m_LogIntervalMs));
    options.m_IgnoreClose = knobs.GetBool("ignore_close");
    options.m_CrashAtStart = knobs.GetBool("crash_at_start");
    // A value of 0 means never, as for hang_after_s below.
    options.m_CrashAfterSeconds = knobs.GetDouble("crash_after_s", 0);
    options.m_ExitAtOnce = knobs.GetBool("exit_at_once");
    options.m_ExitCode = static_cast<int>(knobs.GetInt("exit_code", options.m_ExitCode));
    options.m_RefuseBind = knobs.GetBool("refuse_bind");
    options.m_HangAfterSeconds = knobs.GetDouble("hang_after_s", 0);
    ReadRconKnobs(knobs, options.m_Rcon);
    options.m_Query = ReadQueryHabits(knobs);
    return options;
}
} // namespace standin
