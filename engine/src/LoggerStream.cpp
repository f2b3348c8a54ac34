/*
 * Provides a std::streambuf that gathers characters and sends each finished line, or each full
 * buffer, to LogContext as one entry with a fixed level and category. ologgerstream wraps the
 * buffer as an ostream. A mutex keeps writes from several threads from interleaving inside one
 * entry. DebugOutputText bypasses the queue entirely and writes a timestamped line straight to
 * stderr.
 */
#include "nrv/LogAppender.h"

#include <cstdio>

namespace nrv
{

loggerbuf::loggerbuf(DebugLevel level, CodeNames category) : m_Level(level), m_Category(category)
{
    m_Text.reserve(e_BufferSize);
}

loggerbuf::~loggerbuf()
{
    // A last line without its '\n' is still worth keeping.
    if (!m_Text.empty())
        Emit();
}

// EOF is never stored. Returning not_eof tells the stream that the call succeeded.
loggerbuf::int_type loggerbuf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    Append(&ch, 1);
    return c;
}

std::streamsize loggerbuf::xsputn(const char* text, std::streamsize count)
{
    if (count > 0)
        Append(text, static_cast<size_t>(count));
    return count;
}

// Flushing sends nothing. Text leaves only at a newline, when the buffer fills, or on destruction.
int loggerbuf::sync()
{
    return 0;
}

void loggerbuf::Append(const char* text, size_t count)
{
    // Several threads may share one stream (std::cerr); whole writes stay together.
    std::lock_guard<std::mutex> lock(m_Mutex);
    while (count > 0)
    {
        const size_t room = e_BufferSize - m_Text.size();
        const size_t taken = count < room ? count : room;
        m_Text.append(text, taken);
        text += taken;
        count -= taken;
        // A write longer than the buffer is split into several entries of e_BufferSize bytes each,
        // and the remainder waits for more text.
        if (m_Text.size() == e_BufferSize)
            Emit();
    }
    if (!m_Text.empty() && m_Text.back() == '\n')
        Emit();
}

// Text at a disabled level is discarded, yet the buffer is still cleared.
void loggerbuf::Emit()
{
    LogContext& context = LogContext::Get();
    if (context.IsEnabled(m_Level, m_Category))
        context.LogText(m_Level, m_Category, m_Text);
    m_Text.clear();
}

ologgerstream::ologgerstream(DebugLevel level, CodeNames category)
    : std::ostream(nullptr), m_Buffer(level, category)
{
    rdbuf(&m_Buffer);
}

void DebugOutputText(const std::string& text)
{
    std::string out = "[";
    out += Timestamp::ToText(Timestamp::Now());
    out += "] ";
    out += text;
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
}

} // namespace nrv
