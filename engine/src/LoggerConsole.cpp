/*
 * Writes formatted log lines to a stdio stream and adds ANSI colour codes when that stream is a
 * colour terminal. While the appender exists, std::cerr writes into m_StdErr's buffer; the
 * destructor puts the previous buffer back. Entries from threads other than the main thread get a
 * thread tag. Each such thread keeps one colour, handed out in turn and remembered per thread id.
 */
#include "nrv/LogAppender.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include <unistd.h>

namespace nrv
{

namespace
{
// Colour is used only for a terminal; an unset TERM still counts as colour-capable, and only
// "dumb" turns it off.
bool IsColourTerminal(FILE* out)
{
    const char* term = std::getenv("TERM");
    return isatty(fileno(out)) == 1 && (term == nullptr || std::strcmp(term, "dumb") != 0);
}

// The Windows console attributes the levels and threads use, as ANSI sequences; 7 is the terminal's default.
constexpr const char* s_AnsiColours[17] = {
    "\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m", "\x1b[31m",    "\x1b[35m",
    "\x1b[33m", "\x1b[0m",  "\x1b[90m", "\x1b[94m", "\x1b[92m",    "\x1b[96m",
    "\x1b[91m", "\x1b[95m", "\x1b[93m", "\x1b[97m", "\x1b[30;44m",
};
} // namespace

StdoutAppender::StdoutAppender(FILE* out)
    : m_Out(out), m_UseColours(IsColourTerminal(out)), m_StdErr(e_Important, e_StdErr)
{
    m_OldStdErr = std::cerr.rdbuf(m_StdErr.rdbuf());
}

StdoutAppender::~StdoutAppender()
{
    std::cerr.rdbuf(m_OldStdErr);
}

// Any attribute above 16 falls back to entry 7, the default.
const char* StdoutAppender::AnsiColour(uint16_t attribute)
{
    return attribute < 17 ? s_AnsiColours[attribute] : s_AnsiColours[7];
}

void StdoutAppender::SetColour(std::string& out, uint16_t attribute) const
{
    if (m_UseColours)
        out += AnsiColour(attribute);
}

// New threads take colours 1 through 16 in turn, and after 16 the next is 1 again. So the
// seventeenth new thread shares a colour with an earlier one. The map is never pruned.
uint16_t StdoutAppender::ColourOfThread(uint64_t threadId)
{
    auto found = m_ThreadColours.find(threadId);
    if (found != m_ThreadColours.end())
        return found->second;
    const uint16_t colour = m_NextThreadColour;
    m_NextThreadColour = m_NextThreadColour == 16 ? 1 : m_NextThreadColour + 1;
    m_ThreadColours.emplace(threadId, colour);
    return colour;
}

// The whole entry is built in one string and handed to a single fwrite. The colour is reset to 7
// at the end so that later output to the stream is not tinted.
void StdoutAppender::Write(const LogEntry& entry, const std::string& line, const LogContext& context)
{
    std::string out;
    out.reserve(line.size() + 96);
    SetColour(out, 7);
    char stamp[64];
    Timestamp::Format(entry.m_Time, stamp, sizeof(stamp), "[%Y-%m-%d %H:%M:%S", true);
    out += fmt::sprintf("%s.%03u] ", stamp, entry.m_Time.GetMilliseconds());
    if (entry.m_ThreadId != context.GetMainThreadId())
    {
        SetColour(out, ColourOfThread(entry.m_ThreadId));
        out += fmt::sprintf("[TID:%llu] ", static_cast<unsigned long long>(entry.m_ThreadId));
    }
    SetColour(out, g_InfoLevelDisplay[entry.m_Debuglevel].m_ConsoleColour);
    out += line;
    SetColour(out, 7);
    std::fwrite(out.data(), 1, out.size(), m_Out);
}

void StdoutAppender::Flush()
{
    std::fflush(m_Out);
}

} // namespace nrv
