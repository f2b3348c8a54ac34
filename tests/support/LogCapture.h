#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "nrv/Log.h"
#include "nrv/LogAppender.h"

// Collects the entries the logger writes while it exists, so a test can look for a line (or its absence).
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
        m_Appender = appender.get();
        context.AddAppender(std::move(appender));
    }
    ~LogCapture() { nrv::LogContext::Get().RemoveAppender(m_Appender); }

    // Every entry logged so far, once the output thread has written them.
    std::vector<Entry> Entries()
    {
        nrv::LogContext::Get().WaitUntilWritten(5000);
        std::lock_guard lock(m_Appender->m_Mutex);
        return m_Appender->m_Entries;
    }
    std::vector<std::string> Messages()
    {
        std::vector<std::string> messages;
        for (Entry& entry : Entries())
            messages.push_back(std::move(entry.m_Message));
        return messages;
    }
    // The entries whose message starts with the prefix.
    std::vector<Entry> Starting(const std::string& prefix)
    {
        std::vector<Entry> found;
        for (Entry& entry : Entries())
            if (entry.m_Message.rfind(prefix, 0) == 0)
                found.push_back(std::move(entry));
        return found;
    }
    // The messages that contain the text.
    std::vector<std::string> Matching(const std::string& part)
    {
        std::vector<std::string> found;
        for (std::string& message : Messages())
            if (message.find(part) != std::string::npos)
                found.push_back(std::move(message));
        return found;
    }
    size_t Count(const std::string& part) { return Matching(part).size(); }
    bool Has(const std::string& part) { return Count(part) != 0; }

private:
    struct Appender : nrv::LogAppender
    {
        void Write(const nrv::LogEntry& entry, const std::string&, const nrv::LogContext&) override
        {
            std::lock_guard lock(m_Mutex);
            m_Entries.push_back(Entry{entry.m_Debuglevel, entry.m_Category, entry.m_Message});
        }
        int32_t GetType() const override { return e_Console; }
        std::mutex m_Mutex;
        std::vector<Entry> m_Entries;
    };
    Appender* m_Appender = nullptr;
};
