#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <unordered_map>

#include "nrv/Log.h"

namespace nrv
{

class IOFile;

// Size of the buffer a line is built in; the line and its terminating zero fit in it.
inline constexpr size_t e_LogLineBufferSize = 16384;

// Builds the text of one entry: level, category, message (cut with "..." when too long) and "\r\n" unless the
// message ends in '\n'. False, with an empty line, for a level outside the table.
bool BuildLogLine(const LogEntry& entry, std::string& line);

// Where the output thread hands each line. Only the output thread calls Write and Flush.
class LogAppender
{
public:
    enum Type : int32_t
    {
        e_Console = 1,
        e_LogFile = 2,
    };

    LogAppender() = default;
    virtual ~LogAppender() = default;
    LogAppender(const LogAppender&) = delete;
    LogAppender& operator=(const LogAppender&) = delete;

    virtual void Write(const LogEntry& entry, const std::string& line, const LogContext& context) = 0;
    // After the last line of each pass of the output thread: an appender that collects lines writes them.
    virtual void EndBatch() {}
    virtual void Flush() {}
    virtual int32_t GetType() const = 0;

    bool m_Enabled = true;
};

// Dated log files in the application's log folder, one per UTC day. The file is written through to the disk;
// the lines of one pass are collected and go out in one write, since each write-through write waits for the
// disk.
class LogFileAppender : public LogAppender
{
public:
    // Collected text beyond this is written at once, so a huge pass needs no huge buffer.
    static constexpr size_t e_MaxPendingBytes = 1 << 20;

    // Opens the first file at once.
    LogFileAppender();
    ~LogFileAppender() override;

    void Write(const LogEntry& entry, const std::string& line, const LogContext& context) override;
    void EndBatch() override;
    void Flush() override;
    int32_t GetType() const override { return e_LogFile; }

    const String& GetPath() const { return m_Path; }
    bool IsOpen() const;

    // The line prefix with the entry's UTC time, the server group and the thread id.
    static std::string FormatPrefix(const LogEntry& entry, uint32_t serverGroupId);

private:
    void OpenLogFile();
    void WritePending();

    String m_Path;
    std::unique_ptr<IOFile> m_File;
    Timestamp m_OpenTime;
    std::string m_Pending; // lines of this pass not yet written
    bool m_WriteFailing = false;
};

// Text written to a stream, logged one entry per line (or per full buffer) at a fixed level and category.
class loggerbuf : public std::streambuf
{
public:
    static constexpr size_t e_BufferSize = 16384;

    loggerbuf(DebugLevel level, CodeNames category);
    ~loggerbuf() override;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    void Append(const char* text, size_t count);
    void Emit();

    std::mutex m_Mutex;
    DebugLevel m_Level;
    CodeNames m_Category;
    std::string m_Text;
};

class ologgerstream : public std::ostream
{
public:
    ologgerstream(DebugLevel level, CodeNames category);

private:
    loggerbuf m_Buffer;
};

// Lines on standard output, coloured by level and by thread when standard output is a terminal. While it
// exists, text written to std::cerr is logged (IMPORTANT, StdErr) instead.
class StdoutAppender : public LogAppender
{
public:
    explicit StdoutAppender(FILE* out = stdout);
    ~StdoutAppender() override;

    void Write(const LogEntry& entry, const std::string& line, const LogContext& context) override;
    void Flush() override;
    int32_t GetType() const override { return e_Console; }

    // ANSI escape sequence for a Windows console text attribute (0 to 16).
    static const char* AnsiColour(uint16_t attribute);

private:
    void SetColour(std::string& out, uint16_t attribute) const;
    uint16_t ColourOfThread(uint64_t threadId);

    FILE* m_Out;
    bool m_UseColours;
    ologgerstream m_StdErr;
    std::streambuf* m_OldStdErr = nullptr;
    std::unordered_map<uint64_t, uint16_t> m_ThreadColours;
    uint16_t m_NextThreadColour = 1;
};

} // namespace nrv
