#pragma once

// Builds the bug report's XML document in reserved buffers and posts it to the bug server over a socket of
// its own. In crash mode nothing allocates or locks: log lines go straight to the log file.

#include <cstddef>
#include <cstdint>

#include <sys/socket.h>

#include "CrashSafe.h"
#include "nrv/Log.h"

namespace nrv::crash
{

// Recorded when the handlers are installed and refreshed before each report that is not a crash.
struct ReportSettings
{
    bool m_HaveApplication = false;
    bool m_UrlValid = false;
    char m_Host[256] = {};     // as given, with ":port" when one was given
    char m_HostName[256] = {}; // without the port
    uint16_t m_Port = 80;
    char m_Path[1024] = {};
    bool m_AddressKnown = false;
    sockaddr_storage m_Address = {};
    socklen_t m_AddressSize = 0;
    char m_LookupError[256] = {};
    char m_From[256] = {};
    char m_UserName[1024] = {};
    char m_ProjectName[128] = {};
    char m_ApplicationName[128] = {};
    char m_Version[64] = {};
    int32_t m_ApplicationType = -1;
    int64_t m_StartTime = 0;
    uint32_t m_ServerGroupId = 0;
    char m_LogFolder[2048] = {};
    char m_DumpFolder[2048] = {};
    char m_DumpBaseName[256] = {};
};

ReportSettings& Settings();
// Reads the application's answers into Settings(); resolves the bug server's host unless crashing.
void RecordReportSettings(const char* userName);

// What one report says; texts may be null.
struct ReportContent
{
    int32_t m_Type = 4;
    int32_t m_Line = -1;
    const char* m_File = nullptr;
    const char* m_Title = nullptr;
    const char* m_Description = nullptr;
    const char* m_Email = nullptr;
    const char* m_UniqueId = nullptr;
    const char* m_CallStack = nullptr; // null or empty: no CallStack element
};

// Builds the document, keeps it as a new file at xmlPath (when given; rewritten to the name used when that
// one was taken) and sends it; the send result (0 accepted, 1 no answer in time, 2 bad answer, 3 refused or
// failed, 4 no connection, 5 host unknown).
int SubmitReportContent(const ReportContent& content, char* xmlPath, size_t xmlCapacity, bool crashMode);

// One log line: through the logger, or in crash mode written at once to the open log file and stderr.
void ReportLog(bool crashMode, DebugLevel level, CodeNames category, const char* text);

// Bounds of one connection try and of reading the answer.
void SetReportBounds(uint32_t connectTimeoutMs, uint32_t readTimeoutMs);
// The monotonic time (MonotonicMilliseconds) by which a crash report gives up waiting on the bug server.
void SetCrashReportEnd(int64_t monotonicMs);

// Judges the bug server's answer; fills the value after "SUCCESS" and writes the log line. Exposed for tests.
struct AnswerVerdict
{
    int m_Result = 2;
    int m_Status = 0;
    char m_Value[256] = {};
};
AnswerVerdict JudgeAnswer(const char* answer, size_t size, const char* uniqueId, bool crashMode);

// One element as the report writes it, into text: "\r\n<name>value</name>\r\n", or nothing for an empty
// value.
void AppendElement(SafeText& text, const char* name, const char* value);

// The document of the last report (head, body, attachments and tail in one text).
const char* LastReportDocument();

} // namespace nrv::crash
