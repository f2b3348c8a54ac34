/*
 * Lets a test read back what the nrv logger wrote. The constructor initialises logging if nothing
 * has done so yet and registers an Appender that stores each entry's message under its mutex; the
 * destructor unregisters it. Messages first waits for the logger's output to be written, then
 * copies the list, and Has and Matching search that copy for a substring.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nrv/Log.h"
#include "nrv/LogAppender.h"

// Collects the messages the logger writes while it exists, so a test can look for a line (or its absence).
class LogCapture
{
public:
    LogCapture()
    {
        nrv::LogContext& context = nrv::LogContext::Get();
        if (!context.IsInitialized())
            context.InitializeLogging(0, false);
        auto appender = std::make_unique<Appender>();
        // The raw pointer is taken before ownership moves to the context; it serves for reading
        // messages and for removal in the destructor.
        m_Appender = appender.get();
        context.AddAppender(std::move(appender));
    }
    ~LogCapture() { nrv::LogContext::Get().RemoveAppender(m_Appender); }

    // Every message logged so far, after the output thread has written them.
    std::vector<std::string> Messages()
    {
        // Waiting first lets lines logged just before the call be included.
        nrv::LogContext::Get().WaitUntilWritten(5000);
        std::lock_guard lock(m_Appender->m_Mutex);
        return m_Appender->m_Messages;
    }
    bool Has(const std::string& part)
    {
        for (const std::string& message : Messages())
            if (message.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> Matching(const std::string& part)
    {
        std::vector<std::string> found;
        for (const std::string& message : Messages())
            if (message.find(part) != std::string::npos)
                found.push_back(message);
        return found;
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
