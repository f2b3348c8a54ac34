/*
 * Writes a whole file through a temporary sibling and a rename, so a reader sees either the old
 * content or the new one, never a mix.
 */
#include "MetricsFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error)
{
    const size_t slash = path.rfind('/');
    // A leading dot and another ending: the textfile collector reads only "*.prom" files.
    const std::string temporary = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".tmp";
    // O_TRUNC overwrites a leftover from an earlier failed attempt; O_NOFOLLOW refuses a symbolic
    // link at that name.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
    {
        error = temporary + ": " + std::strerror(errno);
        return false;
    }
    size_t written = 0;
    while (written < text.size())
    {
        const ssize_t count = write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += static_cast<size_t>(count);
    }
    const int writeError = written == text.size() ? 0 : errno;
    if (close(fd) != 0 || writeError != 0 || std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        error = path + ": " + std::strerror(writeError != 0 ? writeError : errno);
        // On any failure the temporary file is removed, and the target keeps its old content.
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
