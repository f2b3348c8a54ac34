#include "nrv/LogAppender.h"

#include <cstdio>
#include <cstring>

#include "nrv/Application.h"
#include "nrv/IOFile.h"

namespace nrv
{

namespace
{
String JoinLogPath(String folder, const String& name)
{
    if (folder.empty())
        folder = ".";
    if (folder.back() != '/')
        folder += '/';
    return folder + name;
}
} // namespace

LogFileAppender::LogFileAppender()
{
    OpenLogFile();
}

LogFileAppender::~LogFileAppender()
{
    WritePending();
}

bool LogFileAppender::IsOpen() const
{
    return m_File != nullptr && m_File->IsOpen();
}

void LogFileAppender::OpenLogFile()
{
    const Application* application = Application::s_Instance;
    const String name =
        application != nullptr ? application->MakeTimestampedFileName(".txt") : "ClientLog.txt";
    const String path = JoinLogPath(application != nullptr ? application->GetLogFolder() : ".", name);
    if (path != m_Path || !IsOpen())
    {
        WritePending();
        m_File.reset();
        m_Path = path;
        auto file = std::make_unique<IOFile>();
        // Opening creates a missing folder and appends to an existing file.
        if (file->Open(path, IOFILEFLAG_Write | IOFILEFLAG_NoSearchPath | IOFILEFLAG_WriteThrough))
            m_File = std::move(file);
        else
            std::fprintf(stderr, "Unable to open log-file '%s'\n", path.c_str());
    }
    m_OpenTime = LogContext::Get().Now();
}

std::string LogFileAppender::FormatPrefix(const LogEntry& entry, uint32_t serverGroupId)
{
    char stamp[64];
    Timestamp::Format(entry.m_Time, stamp, sizeof(stamp), "[%Y-%m-%d %H:%M:%S", false);
    return fmt::sprintf("%s.%03u #%d] [SGID:%d; TID:%llu] ", stamp, entry.m_Time.GetMilliseconds(), 0,
                        serverGroupId, static_cast<unsigned long long>(entry.m_ThreadId));
}

void LogFileAppender::Write(const LogEntry& entry, const std::string& line, const LogContext& context)
{
    // A new file for a later UTC day; an entry stamped just before midnight but written after it stays.
    if (!Timestamp::IsSameDay(entry.m_Time, m_OpenTime) && entry.m_Time > m_OpenTime)
        OpenLogFile();
    if (!IsOpen())
        return;
    m_Pending += FormatPrefix(entry, context.GetServerGroupId());
    m_Pending += line;
    if (m_Pending.size() >= e_MaxPendingBytes)
        WritePending();
}

void LogFileAppender::EndBatch()
{
    WritePending();
}

void LogFileAppender::Flush()
{
    // The file is opened write-through: what is written is on disk.
    WritePending();
}

void LogFileAppender::WritePending()
{
    if (!m_Pending.empty() && IsOpen())
    {
        const uint64_t end = m_File->Tell();
        if (m_File->Write(m_Pending.data(), m_Pending.size()) != m_Pending.size())
        {
            // A full disk may have taken part of the pass: the file is cut back so it ends with a whole line
            // and later lines do not continue a broken one. Said once until writing works again.
            m_File->SetSize(end);
            if (!m_WriteFailing)
                std::fprintf(stderr, "Unable to write log-file '%s': %s\n", m_Path.c_str(),
                             std::strerror(m_File->GetSystemError()));
            m_WriteFailing = true;
        }
        else
            m_WriteFailing = false;
    }
    m_Pending.clear();
}

} // namespace nrv
