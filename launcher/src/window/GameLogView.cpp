#include "GameLogView.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace
{

// The view shows a read that skipped older text from its first whole line, unless no line starts this soon.
constexpr size_t c_LineSearchBytes = 4096;

// Closes the descriptor when the read is done.
struct FileCloser
{
    int m_Fd;
    ~FileCloser()
    {
        if (m_Fd >= 0)
            close(m_Fd);
    }
};

} // namespace

size_t CompleteUtf8Length(std::string_view text)
{
    // Look back at most three bytes for the lead byte of the last character.
    size_t size = text.size();
    for (size_t back = 1; back <= 4 && back <= size; ++back)
    {
        const unsigned char byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: the lead is further back
        size_t needed = byte < 0x80             ? 1
                        : (byte & 0xE0) == 0xC0 ? 2
                        : (byte & 0xF0) == 0xE0 ? 3
                        : (byte & 0xF8) == 0xF0 ? 4
                                                : 1;
        return needed > back ? size - back : size;
    }
    return size; // not UTF-8 at its end: nothing to wait for
}

GameLogGrowth ReadGameLogGrowth(const std::string& path, GameLogState& state, size_t keepBytes)
{
    GameLogGrowth growth;
    struct stat info
    {
    };
    const bool exists = stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    const uint64_t size = exists ? static_cast<uint64_t>(info.st_size) : 0;
    const bool sameFile = !exists || state.m_Inode == 0 ||
                          (state.m_Device == static_cast<uint64_t>(info.st_dev) &&
                           state.m_Inode == static_cast<uint64_t>(info.st_ino));
    if (size == state.m_Size && sameFile)
        return growth;
    if (size < state.m_Size || !sameFile)
    {
        state.m_Offset = 0;
        state.m_RestartPending = true;
    }
    state.m_Size = size;
    if (!exists)
        return growth;
    state.m_Device = static_cast<uint64_t>(info.st_dev);
    state.m_Inode = static_cast<uint64_t>(info.st_ino);

    FileCloser file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.m_Fd < 0 || size < state.m_Offset || size - state.m_Offset < 3)
        return growth;
    uint64_t start = state.m_Offset;
    uint64_t length = size - start - 2;
    bool skipped = false;
    if (length > keepBytes)
    {
        start = size - 2 - keepBytes;
        length = keepBytes;
        skipped = true;
    }
    growth.m_Text.resize(static_cast<size_t>(length));
    size_t got = 0;
    while (got < length)
    {
        const ssize_t n = pread(file.m_Fd, growth.m_Text.data() + got, static_cast<size_t>(length) - got,
                                static_cast<off_t>(start + got));
        if (n <= 0)
            break; // cut short (the file shrank meanwhile): take what came
        got += static_cast<size_t>(n);
    }
    growth.m_Text.resize(CompleteUtf8Length(std::string_view(growth.m_Text.data(), got)));
    state.m_Offset = start + growth.m_Text.size();
    if (skipped)
    {
        // Older text was left out: the view starts again, from the first whole line.
        state.m_RestartPending = true;
        const size_t lineEnd = growth.m_Text.find('\n');
        if (lineEnd != std::string::npos && lineEnd < c_LineSearchBytes)
            growth.m_Text.erase(0, lineEnd + 1);
    }
    if (growth.m_Text.empty())
        return growth;
    growth.m_Restart = state.m_RestartPending;
    state.m_RestartPending = false;
    return growth;
}
