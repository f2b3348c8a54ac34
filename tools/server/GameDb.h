#pragma once

#include <string>

struct sqlite3;

// The server's database "Saved/game.db". It runs in rollback-journal mode, never WAL, so that once the server
// has closed it the file alone holds everything (a backup copies game.db only).
namespace standin
{
class GameDb
{
public:
    ~GameDb() { Close(); }

    bool Open(const std::string& path, std::string& error);
    // One event row in its own transaction; false when the write failed.
    bool Record(const std::string& kind, const std::string& detail);
    void SetInfo(const std::string& key, const std::string& value);
    long long CountEvents(const std::string& kind);
    void Close();

private:
    bool Execute(const char* sql);

    sqlite3* m_Db = nullptr;
};
} // namespace standin
