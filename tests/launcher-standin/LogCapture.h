/*
 * Collects every message the log context hands to an extra appender that it registers on
 * construction. The context owns that appender and this keeps only a raw pointer to it, which
 * stays valid until the destructor removes it. Logging is initialized here if nothing else has
 * done so yet. Count first waits for queued output to be written, then reads the collected
 * messages under the appender's mutex.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nrv/Log.h"
#include "nrv/LogAppender.h"

// Collects the launcher's log messages while it exists.
class LogCapture
{
public:
    LogCapture()
    {
        nrv::LogContext& context = nrv::LogContext::Get();
        if (!context.IsInitialized())
            context.InitializeLogging(0, false);
        auto appender = std::make_unique<Appender>();
        // The raw pointer is taken before the move, because afterwards `appender` is empty.
        m_Appender = appender.get();
        context.AddAppender(std::move(appender));
    }
    ~LogCapture() { nrv::LogContext::Get().RemoveAppender(m_Appender); }

    // How many messages so far contain the text, once the output thread has written them.
    size_t Count(const std::string& part)
    {
        // A bounded wait, so messages logged just before Count are counted.
        nrv::LogContext::Get().WaitUntilWritten(5000);
        std::lock_guard lock(m_Appender->m_Mutex);
        size_t count = 0;
        for (const std::string& message : m_Appender->m_Messages)
            count += message.find(part) != std::string::npos;
        return count;
    }

private:
    struct Appender : nrv::LogAppender
    {
        void Write(const nrv::LogEntry& entry, const std::string&, const nrv::LogContext&) override
        {
            std::lock_guard lock(m_Mutex);
            m_Messages.push_back(entry.m_Message);
        }
        int32_t GetType() const override { return e_Console; }
        std::mutex m_Mutex;
        std::vector<std::string> m_Messages;
    };
    Appender* m_Appender = nullptr;
};
