#pragma once

#include <cstdio>
#include <mutex>
#include <string>

// The server's log "Saved/Logs/VorlundSandbox.log": one line per event, written through at once so that a
// reader sees it grow. Lines end with CR LF, as the game writes them. Any thread may write.
namespace standin
{
class GameLog
{
public:
    ~GameLog() { Close(); }

    // Moves the log of an earlier run aside first, as the game does, so every run starts a new file.
    bool Open(const std::string& path);
    void Close();
    void Write(const char* category, const std::string& text);
    // Advances the frame number shown in each line.
    void NextFrame();

private:
    std::mutex m_Mutex;
    FILE* m_File = nullptr;
    unsigned m_Frame = 0;
};
} // namespace standin
