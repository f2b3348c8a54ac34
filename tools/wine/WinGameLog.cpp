// The server's log for the Windows build: the same lines as the Linux build writes.
#include <windows.h>

#include "Files.h"
#include "GameLog.h"

namespace standin
{
bool GameLog::Open(const std::string& path)
{
    std::lock_guard lock(m_Mutex);
    // Keep the earlier run's log beside the new one, as the game does.
    std::string existing;
    if (ReadWholeFile(path, existing) && !existing.empty())
        MoveFileExA(path.c_str(),
                    (path.substr(0, path.size() - 4) + "-backup-" + UtcFileStamp() + ".log").c_str(),
                    MOVEFILE_REPLACE_EXISTING);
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
    SYSTEMTIME now{};
    GetSystemTime(&now);
    std::lock_guard lock(m_Mutex);
    if (m_File == nullptr)
        return;
    std::fprintf(m_File, "[%04u.%02u.%02u-%02u.%02u.%02u:%03u][%3u]%s: %s\r\n", now.wYear, now.wMonth,
                 now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, m_Frame, category,
                 text.c_str());
    std::fflush(m_File);
}
} // namespace standin
