/*
 * Hooks a test appender into the process-wide log context for the lifetime of a LogCapture, so a
 * test can read back what was logged while it existed. The constructor initializes logging if
 * needed and waits for pending output before adding the appender. Starting waits again before
 * reading, because Write runs on the output thread. The destructor removes the appender; the
 * context owns it after AddAppender.
 */
#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "nrv/Log.h"
#include "nrv/LogAppender.h"

// Collects the entries the logger writes while it exists.
class LogCapture
{
public:
    struct Entry
    {
        nrv::DebugLevel m_Level;
        nrv::CodeNames m_Category;
        std::string m_Message;
        bool operator==(const Entry&) const = default;
        friend void PrintTo(const Entry& entry, std::ostream* out)
        {
            *out << entry.m_Level << "/" << entry.m_Category << " \"" << entry.m_Message << "\"";
        }
    };

    LogCapture()
    {
        nrv::LogContext& context = nrv::LogContext::Get();
        if (!context.IsInitialized())
            context.InitializeLogging(0, false);
        context.WaitUntilWritten(5000); // what earlier tests logged is not ours
        auto appender = std::make_unique<Appender>();
        // Kept as a raw pointer because ownership moves to the context; the pointer is still
        // needed for reading and for RemoveAppender.
        m_Appender = appender.get();
        context.AddAppender(std::move(appender));
    }
    ~LogCapture() { nrv::LogContext::Get().RemoveAppender(m_Appender); }

    // The entries whose message starts with the prefix, once the output thread has written them.
    std::vector<Entry> Starting(const std::string& prefix)
    {
        nrv::LogContext::Get().WaitUntilWritten(5000);
        std::lock_guard lock(m_Appender->m_Mutex);
        std::vector<Entry> found;
        for (const Entry& entry : m_Appender->m_Entries)
            if (entry.m_Message.rfind(prefix, 0) == 0)
                found.push_back(entry);
        return found;
    }

private:
    struct Appender : nrv::LogAppender
    {
        void Write(const nrv::LogEntry& entry, const std::string&, const nrv::LogContext&) override
        {
            // Write and Starting run on different threads, so both take m_Mutex.
            std::lock_guard lock(m_Mutex);
            m_Entries.push_back(Entry{entry.m_Debuglevel, entry.m_Category, entry.m_Message});
        }
        int32_t GetType() const override { return e_Console; }
        std::mutex m_Mutex;
        std::vector<Entry> m_Entries;
    };
    Appender* m_Appender = nullptr;
};
