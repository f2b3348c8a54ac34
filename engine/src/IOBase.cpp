/*
 * Reads text lines and writes text through the stream calls ReadAvailable, Seek, Tell and Write,
 * taking LF, CR LF or a lone CR as a line end. ReadLine reads ahead in blocks and then seeks back
 * to just past the bytes it used, so the read-ahead never moves the stream past what the caller
 * received.
 */
#include "nrv/IOFile.h"

#include <algorithm>

namespace nrv
{

namespace
{
constexpr size_t e_LineBlockSize = 8192;

struct LineState
{
    char* m_Out;
    size_t m_Room;
    size_t m_Stored = 0;
    bool m_Consumed = false;

    void Store(char c) { m_Out[m_Stored++] = c; }
    bool Full() const { return m_Stored == m_Room; }
};
} // namespace

bool IOBase::ReadLine(char* buffer, size_t size, bool keepLineEnds)
{
    if (buffer == nullptr || size == 0)
        return false;
    // One byte of the buffer is kept for the terminating zero.
    LineState line{buffer, size - 1};
    char block[e_LineBlockSize];
    bool lineEnded = false;
    while (!lineEnded && !line.Full())
    {
        const uint64_t start = Tell();
        // Reading no more than the buffer can still hold keeps the read-ahead small; bytes past
        // the line end are given back by the seek below.
        const size_t got = ReadAvailable(block, std::min(sizeof(block), line.m_Room - line.m_Stored));
        if (got == 0)
            break;
        size_t used = 0;
        while (used < got && !lineEnded && !line.Full())
        {
            const char c = block[used++];
            line.m_Consumed = true;
            if (c != '\r' && c != '\n')
            {
                line.Store(c);
                continue;
            }
            if (c == '\r')
            {
                // A CR LF cut by the block edge is still one line end: peek at the next byte.
                char next = 0;
                if (used < got)
                    used += block[used] == '\n' ? 1 : 0;
                else if (ReadAvailable(&next, 1) == 1 && next != '\n')
                    Seek(-1, e_SeekCurrent);
            }
            // Each line end, whichever of its three forms, is stored as one '\n'.
            if (keepLineEnds)
                line.Store('\n');
            else
                lineEnded = true;
        }
        if (used < got)
            Seek(static_cast<int64_t>(start + used), e_SeekBegin);
    }
    // A line that exactly fills the buffer still takes its line end along.
    if (!keepLineEnds && !lineEnded && line.Full())
        SkipLineEnd();
    buffer[line.m_Stored] = '\0';
    // False only when nothing at all was read (end of input) or the stream is in error; an empty
    // line still returns true.
    return line.m_Consumed && !HasError();
}

void IOBase::SkipLineEnd()
{
    char next = 0;
    if (ReadAvailable(&next, 1) != 1)
        return;
    if (next == '\r')
    {
        if (ReadAvailable(&next, 1) == 1 && next != '\n')
            Seek(-1, e_SeekCurrent);
    }
    else if (next != '\n')
        Seek(-1, e_SeekCurrent);
}

// An empty text writes nothing and returns true, not even the terminator.
bool IOBase::WriteText(std::string_view text, bool withTerminator)
{
    if (text.empty())
        return true;
    if (Write(text.data(), text.size()) != text.size())
        return false;
    const char terminator = '\0';
    return !withTerminator || Write(&terminator, 1) == 1;
}

} // namespace nrv
