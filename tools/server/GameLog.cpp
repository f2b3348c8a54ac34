#include "GameLog.h"

#include <chrono>
#include <ctime>

#include "Files.h"

namespace standin
{
bool GameLog::Open(const std::string& path)
{
    std::lock_guard lock(m_Mutex);
    if (IsFile(path))
    {
        std::string aside = path.substr(0, path.size() - 4) + "-backup-" + UtcFileStamp() + ".log";
        std::rename(path.c_str(), aside.c_str());
    }
    m_File = std::fopen(path.c_str(), "wb");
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
    std::fprintf(m_File, "[%04d.%02d.%02d-%02d.%02d.%02d:%03d][%3u]%s: %s\r\n", utc.tm_year + 1900,
                 utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis),
                 m_Frame, category, text.c_str());
    std::fflush(m_File);
}
} // namespace standin
