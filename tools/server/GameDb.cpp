/*
 * Wraps one SQLite connection holding a key/value info table and an event log. Open closes any
 * earlier connection, opens or creates the file and applies the schema. Every other call checks
 * the handle first and does nothing, or returns false or 0, when nothing is open. Statements are
 * prepared per call and finalized before returning, so none outlives a call.
 */
#include "GameDb.h"

#include <sqlite3.h>

namespace standin
{
// IF NOT EXISTS keeps the rows of an existing database on reopen, and each event's time defaults
// to UTC with milliseconds.
static const char* kSchema =
    "PRAGMA journal_mode=DELETE;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS server_info(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),"
    " kind TEXT NOT NULL, detail TEXT NOT NULL);";

bool GameDb::Open(const std::string& path, std::string& error)
{
    Close();
    if (sqlite3_open(path.c_str(), &m_Db) != SQLITE_OK)
    {
        // sqlite3_open can leave a handle even on failure, and that handle still has to be closed;
        // a null handle means allocation failed.
        error = m_Db ? sqlite3_errmsg(m_Db) : "out of memory";
        Close();
        return false;
    }
    // Waits up to two seconds on a lock held by another connection before a statement gives up as
    // busy.
    sqlite3_busy_timeout(m_Db, 2000);
    if (!Execute(kSchema))
    {
        error = sqlite3_errmsg(m_Db);
        Close();
        return false;
    }
    return true;
}

bool GameDb::Execute(const char* sql)
{
    return m_Db != nullptr && sqlite3_exec(m_Db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool GameDb::Record(const std::string& kind, const std::string& detail)
{
    if (m_Db == nullptr)
        return false;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_Db, "INSERT INTO events(kind, detail) VALUES(?1, ?2)", -1, &statement,
                           nullptr) != SQLITE_OK)
        return false;
    // SQLITE_TRANSIENT makes SQLite keep its own copy of the text.
    sqlite3_bind_text(statement, 1, kind.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, detail.c_str(), -1, SQLITE_TRANSIENT);
    bool ok = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    return ok;
}

void GameDb::SetInfo(const std::string& key, const std::string& value)
{
    if (m_Db == nullptr)
        return;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_Db, "INSERT OR REPLACE INTO server_info(key, value) VALUES(?1, ?2)", -1,
                           &statement, nullptr) != SQLITE_OK)
        return;
    sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, value.c_str(), -1, SQLITE_TRANSIENT);
    // The step result is ignored, so a failed info write goes unreported.
    sqlite3_step(statement);
    sqlite3_finalize(statement);
}

long long GameDb::CountEvents(const std::string& kind)
{
    long long count = 0;
    sqlite3_stmt* statement = nullptr;
    if (m_Db == nullptr || sqlite3_prepare_v2(m_Db, "SELECT COUNT(*) FROM events WHERE kind = ?1", -1,
                                              &statement, nullptr) != SQLITE_OK)
        return 0;
    sqlite3_bind_text(statement, 1, kind.c_str(), -1, SQLITE_TRANSIENT);
    // COUNT(*) yields one row, holding 0 when nothing matches.
    if (sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
}

void GameDb::Close()
{
    if (m_Db != nullptr)
        sqlite3_close(m_Db);
    // Resetting to null makes a repeated Close, and the destructor after an explicit Close, do
    // nothing.
    m_Db = nullptr;
}
} // namespace standin
