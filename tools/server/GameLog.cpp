/*
 * Writes the server log in the game's line format, with a frame counter that the server advances
 * through NextFrame. Open tries the main name and then numbered names until it finds one that no
 * other process has locked, and the exclusive lock lasts as long as the file stays open. One mutex
 * guards both the file and the counter, so every member may be called from several threads.
 */
#include "GameLog.h"

#include <chrono>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Files.h"

namespace standin
{
// Takes the log file only when no other running server holds it; a second server writes "<name>_2.log"
// instead, as the game does when its log is in use.
static int TakeLogFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // LOCK_NB makes flock fail at once when another process holds the file, and the caller then
    // tries the next name.
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    struct stat info = {};
    if (fstat(fd, &info) == 0 && info.st_size > 0)
    {
        // Keep the earlier run's log beside the new one.
        std::string aside = path.substr(0, path.size() - 4) + "-backup-" + UtcFileStamp() + ".log";
        if (std::rename(path.c_str(), aside.c_str()) != 0)
            return ftruncate(fd, 0) == 0 ? fd : (close(fd), -1);
        close(fd);
        // After the rename the locked descriptor refers to the moved file, so it is closed and the
        // original name is opened and locked afresh.
        return TakeLogFile(path);
    }
    return fd;
}

bool GameLog::Open(const std::string& path)
{
    std::lock_guard lock(m_Mutex);
    std::string stem = path.substr(0, path.size() - 4);
    // Tries the path itself, then stem_2.log up to stem_9.log, and fails when all nine are held; a
    // file already open skips the loop and reports success.
    for (int instance = 1; instance <= 9 && m_File == nullptr; ++instance)
    {
        int fd = TakeLogFile(instance == 1 ? path : stem + "_" + std::to_string(instance) + ".log");
        if (fd >= 0)
            m_File = fdopen(fd, "wb");
    }
    return m_File != nullptr;
}

void GameLog::Close()
{
    std::lock_guard lock(m_Mutex);
    if (m_File != nullptr)
        std::fclose(m_File);
    m_File = nullptr;
}

void GameLog::NextFrame()
{
    std::lock_guard lock(m_Mutex);
    // The counter wraps at 1000 so that it fits the three-wide field of each line.
    m_Frame = (m_Frame + 1) % 1000;
}

void GameLog::Write(const char* category, const std::string& text)
{
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::lock_guard lock(m_Mutex);
    if (m_File == nullptr)
        return;
    // Each line ends in CRLF and is flushed at once, so a reader of the file sees it without
    // waiting for Close.
    std::fprintf(m_File, "[%04d.%02d.%02d-%02d.%02d.%02d:%03d][%3u]%s: %s\r\n", utc.tm_year + 1900,
                 utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis),
                 m_Frame, category, text.c_str());
    std::fflush(m_File);
}
} // namespace standin
