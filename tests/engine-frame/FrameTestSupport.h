#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "nrv/Application.h"
#include "nrv/LogAppender.h"

namespace frametest
{

// Keeps every line the output thread hands over, prefix-free.
class CaptureAppender : public nrv::LogAppender
{
public:
    void Write(const nrv::LogEntry& entry, const std::string& line, const nrv::LogContext& context) override;
    int32_t GetType() const override { return 3; }
    std::vector<std::string> Lines() const;
    // Lines that contain the text.
    std::vector<std::string> Matching(const std::string& text) const;

private:
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Lines;
};

// Adds a CaptureAppender to the logger for the scope's lifetime; Lines() waits for the queue first.
class ScopedCapture
{
public:
    ScopedCapture();
    ~ScopedCapture();
    std::vector<std::string> Lines() const;
    std::vector<std::string> Matching(const std::string& text) const;

private:
    CaptureAppender* m_Appender;
};

// A fresh folder under the system's temporary folder, removed with everything in it. In memory (/dev/shm)
// when asked and available: log files are written through to the disk, line by line.
class TempFolder
{
public:
    explicit TempFolder(bool inMemory = false);
    ~TempFolder();
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

// A clock the tests set; the logger and watchdog read it through FakeClock::Now.
struct FakeClock
{
    static std::atomic<uint64_t> s_Value;
    static nrv::Timestamp Now() { return nrv::Timestamp{s_Value.load()}; }
    static void Set(nrv::Timestamp value) { s_Value.store(value.m_Value); }
    static void Advance(uint64_t milliseconds)
    {
        s_Value.fetch_add(milliseconds * nrv::TimeSpan::e_Millisecond);
    }
};

// UTC calendar instant as a Timestamp.
nrv::Timestamp MakeUtc(int year, int month, int day, int hour, int minute, int second, int millisecond);

// A minimal application whose log folder is chosen by the test and whose file names follow the logger's
// clock.
class TestApplication : public nrv::Application
{
public:
    explicit TestApplication(std::string logFolder = ".", const char* projectName = "Vorlund")
        : m_LogFolder(std::move(logFolder)), m_ProjectName(projectName)
    {
    }
    int GetApplicationType() const override { return e_ToolApplication; }
    const char* GetProjectName() const override { return m_ProjectName; }
    const char* GetApplicationName() const override { return "Tovrin"; }
    const char* GetVersion() const override { return "1.0.17"; }
    nrv::String GetLogFolder() const override { return m_LogFolder; }
    nrv::String MakeTimestampedFileName(const char* suffix) const override
    {
        return MakeTimestampedFileNameAt(nrv::LogContext::Get().Now(), suffix);
    }

private:
    std::string m_LogFolder;
    const char* m_ProjectName;
};

std::string ReadWholeFile(const std::string& path);
// File names in a folder, sorted.
std::vector<std::string> ListFolder(const std::string& path);

struct ChildResult
{
    int m_ExitCode = -1; // -1 when it did not exit normally
    int m_Signal = 0;    // the signal that ended it, 0 for a normal exit
    std::string m_Out;
    std::string m_Err;
};
// Runs a program with the arguments (argument 0 included) and extra "NAME=value" environment entries, and
// waits at most timeoutMs before killing it.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment, int timeoutMs = 10000);

} // namespace frametest
