/*
 * Builds a bug report as an XML document in static buffers and posts it over a plain HTTP/1.1
 * socket, in a way that can also run after a crash. RecordReportSettings runs in normal mode. It
 * gathers the application's details, the target and the resolved address into s_Settings, and the
 * send path relies on that address. SubmitReportContent fills the four parts through BeginReport
 * and AppendElement. It may then write the document to a file, and calls SendReport. SendReport
 * connects, sends, reads the whole answer and passes it to JudgeAnswer. In crash mode, logging
 * writes straight to descriptors and waits are bounded by SetCrashReportEnd.
 */
#include "HTTPSubmit.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "DiskSpace.h"
#include "FileCalls.h"
#include "nrv/Application.h"
#include "nrv/Assert.h"
#include "nrv/EngineSettings.h"
#include "nrv/Paths.h"

namespace nrv::crash
{

namespace
{
// Largest escaped text one element holds. A longer value is cut and marked "(...)".
constexpr size_t e_ElementLimit = 16383;
// Each try gets its own timeout, so without a crash end the connect phase can last five times
// s_ConnectTimeoutMs.
constexpr int e_ConnectTries = 5;

ReportSettings s_Settings;
std::atomic<uint32_t> s_ConnectTimeoutMs{5000};
std::atomic<uint32_t> s_ReadTimeoutMs{60000};
// Zero means no crash end is set.
std::atomic<int64_t> s_CrashReportEnd{0};

// The report's four parts, reserved once so that a report after a crash needs no memory.
char s_HeadStorage[20000];
char s_BodyStorage[96 * 1024];
char s_AttachmentsStorage[1024];
char s_TailStorage[256];
SafeText s_Head(s_HeadStorage, sizeof(s_HeadStorage));
SafeText s_Body(s_BodyStorage, sizeof(s_BodyStorage));
SafeText s_Attachments(s_AttachmentsStorage, sizeof(s_AttachmentsStorage));
SafeText s_Tail(s_TailStorage, sizeof(s_TailStorage));
// Sized as the sum of the four part buffers, so LastReportDocument has room to join them.
char s_DocumentStorage[sizeof(s_HeadStorage) + sizeof(s_BodyStorage) + sizeof(s_AttachmentsStorage) +
                       sizeof(s_TailStorage)];
// One scratch buffer, reused by each AppendElement call.
char s_ElementStorage[e_ElementLimit + 64];
// The server's answer. One byte is kept back for the terminator.
char s_AnswerStorage[64 * 1024];
// One crash-mode log line, reused by each ReportLog call.
char s_LineStorage[24 * 1024];

// Reads the leading decimal digits and stops at the first other byte. Text with no digits gives 0.
uint64_t ParseUnsignedSafe(const char* text)
{
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + static_cast<uint64_t>(*text - '0');
    return value;
}

// Unknown numbers give null. The caller reports that as an assertion and writes "Unknown".
const char* TypeWord(int32_t applicationType)
{
    switch (applicationType)
    {
    case 0:
        return "Client";
    case 1:
        return "Server";
    case 2:
        return "Tool";
    case 3:
        return "DevKit";
    default:
        return nullptr;
    }
}

// Any number other than 0, 1 and 3 becomes "Bug".
const char* KindWord(int32_t type)
{
    switch (type)
    {
    case 0:
        return "Crash";
    case 1:
        return "Assert";
    case 3:
        return "Deadlock";
    default:
        return "Bug";
    }
}

// The log file the logger has open: found among this process's descriptors, so no lock is needed.
int FindLogFileDescriptor()
{
    const ReportSettings& settings = Settings();
    // An empty log folder means no descriptor is searched, and crash-mode lines go only to stderr.
    if (settings.m_LogFolder[0] == '\0')
        return -1;
    struct Search
    {
        const char* m_Folder;
        int m_Found = -1;
    } search{settings.m_LogFolder};
    // Each /proc/self/fd entry is a descriptor number whose link names the open file. The highest
    // writable descriptor on a ".txt" file directly inside the log folder wins.
    ForEachFolderEntry(
        "/proc/self/fd",
        [](const char* entry, int folderFd, void* context)
        {
            auto& search = *static_cast<Search*>(context);
            FixedText<64> link;
            link.Append("/proc/self/fd/").Append(entry);
            char target[4096];
            const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
            if (length <= 0)
                return;
            target[length] = '\0';
            const size_t folderSize = SafeLength(search.m_Folder);
            // Points past the folder and its slash. It is read only after the prefix and slash
            // checks have passed, thanks to the && order.
            const char* name = target + folderSize + 1;
            const bool inFolder = SafeStartsWith(target, search.m_Folder) && target[folderSize] == '/' &&
                                  SafeFind(name, SafeLength(name), "/") < 0;
            const bool isLog = length > 4 && SafeEquals(target + length - 4, ".txt");
            const int fd = static_cast<int>(ParseUnsignedSafe(entry));
            // The listing's own descriptor and read-only descriptors are passed over, leaving
            // files open for writing.
            if (inFolder && isLog && fd != folderFd && (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY &&
                fd > search.m_Found)
                search.m_Found = fd;
        },
        &search);
    return search.m_Found;
}
} // namespace

ReportSettings& Settings()
{
    return s_Settings;
}

void SetCrashReportEnd(int64_t monotonicMs)
{
    s_CrashReportEnd.store(monotonicMs);
}

void SetReportBounds(uint32_t connectTimeoutMs, uint32_t readTimeoutMs)
{
    s_ConnectTimeoutMs.store(connectTimeoutMs);
    s_ReadTimeoutMs.store(readTimeoutMs);
}

void ReportLog(bool crashMode, DebugLevel level, CodeNames category, const char* text)
{
    // Outside crash mode the normal logger takes the text. In crash mode the line is built by hand
    // in static storage and written straight to descriptors.
    if (!crashMode)
    {
        NRV_LOG(level, category, "%s", text);
        return;
    }
    SafeText line(s_LineStorage, sizeof(s_LineStorage));
    const CivilTime now = CivilNow();
    line.Append('[').AppendUnsigned(now.m_Year, 4).Append('-').AppendUnsigned(now.m_Month, 2);
    line.Append('-').AppendUnsigned(now.m_Day, 2).Append(' ').AppendUnsigned(now.m_Hour, 2);
    line.Append(':').AppendUnsigned(now.m_Minute, 2).Append(':').AppendUnsigned(now.m_Second, 2);
    line.Append('.').AppendUnsigned(now.m_Millisecond, 3).Append(" #0] [SGID:");
    line.AppendUnsigned(Settings().m_ServerGroupId).Append("; TID:").AppendUnsigned(CurrentThreadId());
    line.Append("] ").Append(g_InfoLevelDisplay[level].m_Name).Append(": ");
    line.Append(GetCodeNameEntry(category).m_Name).Append(" - ").Append(text).Append("\r\n");
    const int fd = FindLogFileDescriptor();
    // The line goes to the log file when one is found, and to stderr always.
    if (fd >= 0)
        WriteAll(fd, line.c_str(), line.size());
    WriteAll(STDERR_FILENO, line.c_str(), line.size());
}

// Keeps only bytes 9 to 126, dropping all others including every byte above 126, and escapes &, <
// and > as entities. A null or empty value, or one with no kept bytes, adds no element at all.
void AppendElement(SafeText& text, const char* name, const char* value)
{
    size_t size = 0;
    bool cut = false;
    for (const char* at = value; at != nullptr && *at != '\0'; ++at)
    {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c < 9 || c > 126)
            continue;
        const char single[2] = {static_cast<char>(c), '\0'};
        const char* piece = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : single;
        const size_t length = SafeLength(piece);
        // Cut at the limit, never inside an entity.
        if (size + length > e_ElementLimit)
        {
            cut = true;
            break;
        }
        std::memcpy(s_ElementStorage + size, piece, length);
        size += length;
    }
    if (size == 0)
        return;
    // Each element is framed by CRLF on both sides.
    text.Append("\r\n<").Append(name).Append('>').Append(s_ElementStorage, size);
    if (cut)
        text.Append("(...)");
    text.Append("</").Append(name).Append(">\r\n");
}

// Joins the four parts in order into the document buffer and returns it. The next call overwrites
// the result.
const char* LastReportDocument()
{
    SafeText document(s_DocumentStorage, sizeof(s_DocumentStorage));
    document.Append(s_Head.c_str(), s_Head.size()).Append(s_Body.c_str(), s_Body.size());
    document.Append(s_Attachments.c_str(), s_Attachments.size()).Append(s_Tail.c_str(), s_Tail.size());
    return s_DocumentStorage;
}

namespace
{
void CopyText(char* target, size_t capacity, const String& text)
{
    SafeCopy(target, capacity, text.c_str());
}

// "host[:port]/path" into the settings; false when there is no path.
bool ParseTarget(const String& url, ReportSettings& settings)
{
    // For example, "reports:8080/submit" gives the host name "reports", port 8080 and the path
    // "/submit". Without a port the port is 80. A URL starting with '/' or holding none is
    // invalid.
    const size_t slash = url.find('/');
    if (url.empty() || slash == std::string::npos || slash == 0)
        return false;
    const std::string host = url.substr(0, slash);
    CopyText(settings.m_Host, sizeof(settings.m_Host), host);
    CopyText(settings.m_Path, sizeof(settings.m_Path), url.substr(slash));
    settings.m_Port = 80;
    std::string name = host;
    const size_t colon = host.rfind(':');
    // Only a single colon counts as a port separator. A host with several colons keeps port 80,
    // and its whole text is the name.
    if (colon != std::string::npos && host.find(':') == colon)
    {
        const std::string port = host.substr(colon + 1);
        const uint64_t number = ParseUnsignedSafe(port.c_str());
        // A port with non-digits or outside 1 to 65535 makes the whole URL invalid.
        if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || number == 0 ||
            number > 65535)
            return false;
        settings.m_Port = static_cast<uint16_t>(number);
        name = host.substr(0, colon);
    }
    CopyText(settings.m_HostName, sizeof(settings.m_HostName), name);
    return !name.empty();
}

void ResolveHost(ReportSettings& settings)
{
    // Cleared first, so a failed lookup never leaves an earlier address marked known.
    settings.m_AddressKnown = false;
    settings.m_LookupError[0] = '\0';
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    FixedText<8> port;
    port.AppendUnsigned(settings.m_Port);
    const int error = getaddrinfo(settings.m_HostName, port.c_str(), &hints, &found);
    if (error != 0 || found == nullptr)
    {
        // Kept so that a later send can log why it had no address.
        SafeCopy(settings.m_LookupError, sizeof(settings.m_LookupError), gai_strerror(error));
        return;
    }
    // Only the first result is used, and no other address is tried.
    std::memcpy(&settings.m_Address, found->ai_addr, found->ai_addrlen);
    settings.m_AddressSize = found->ai_addrlen;
    settings.m_AddressKnown = true;
    freeaddrinfo(found);
}

void BeginReport(const char* uniqueId)
{
    const ReportSettings& settings = Settings();
    // The head and body are completed by SubmitReportContent. The attachments and tail are fixed
    // here.
    s_Head.Clear(), s_Body.Clear(), s_Attachments.Clear(), s_Tail.Clear();
    s_Head.Append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BugReport>\r\n");
    AppendElement(s_Head, "CrashReporterVersion", settings.m_Version);
    AppendElement(s_Head, "Platform", "Linux");
    s_Body.Append("<Body>\r\n");
    static char s_DiskStorage[8192];
    SafeText disks(s_DiskStorage, sizeof(s_DiskStorage));
    disks.Append("{\"DiskSpace\":[");
    // Added only when at least one file system was listed. Otherwise no json element appears.
    if (AppendDiskSpaceList(disks) > 0)
    {
        disks.Append("]}");
        AppendElement(s_Body, "json", disks.c_str());
    }
    s_Attachments.Append("</Body>\r\n<Attachments>\r\n");
    s_Tail.Append("</Attachments>\r\n</BugReport>\r\n");
    (void)uniqueId;
}

int64_t RemainingMs(int64_t deadline)
{
    const int64_t left = deadline - MonotonicMilliseconds();
    return left > 0 ? left : 0;
}

// Waits until the socket is ready for the events or the deadline passes.
bool WaitReady(int socketFd, short events, int64_t deadline)
{
    for (;;)
    {
        pollfd entry{socketFd, events, 0};
        const int64_t left = RemainingMs(deadline);
        // poll takes an int, so one wait is capped at 1,000,000 ms. EINTR retries with the time
        // left. A timeout or a poll error returns false.
        const int ready = poll(&entry, 1, static_cast<int>(left > 1000000 ? 1000000 : left));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

// In crash mode no wait runs past the end the crash handler set: the outcome is logged before the process is
// ended.
int64_t DeadlineIn(uint32_t milliseconds, bool crashMode)
{
    const int64_t deadline = MonotonicMilliseconds() + milliseconds;
    const int64_t end = s_CrashReportEnd.load();
    // Outside crash mode, or with no end set, only the timeout counts.
    return crashMode && end != 0 && end < deadline ? end : deadline;
}

int ConnectOnce(const ReportSettings& settings, bool crashMode)
{
    const int socketFd = socket(settings.m_Address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socketFd < 0)
        return -1;
    const int64_t deadline = DeadlineIn(s_ConnectTimeoutMs.load(), crashMode);
    int result =
        connect(socketFd, reinterpret_cast<const sockaddr*>(&settings.m_Address), settings.m_AddressSize);
    // A non-blocking connect normally answers EINPROGRESS. The outcome is then read from SO_ERROR
    // once the socket is writable.
    if (result != 0 && errno == EINPROGRESS && WaitReady(socketFd, POLLOUT, deadline))
    {
        int error = 0;
        socklen_t size = sizeof(error);
        result = getsockopt(socketFd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 ? 0 : -1;
    }
    if (result != 0)
    {
        close(socketFd);
        return -1;
    }
    return socketFd;
}

bool SendAll(int socketFd, const char* data, size_t size, int64_t deadline)
{
    while (size > 0)
    {
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE, which would end the process in
        // the middle of reporting.
        const ssize_t sent = send(socketFd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // A full send buffer waits for room until the deadline, then gives up.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitReady(socketFd, POLLOUT, deadline))
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

int SendReport(bool crashMode, const char* uniqueId)
{
    const ReportSettings& settings = Settings();
    // Results: 5 means no address, 4 no connection and 3 a failed send. 2 means an oversized
    // answer or a rejection by JudgeAnswer, and 1 an answer not finished by the deadline.
    // Otherwise the result is JudgeAnswer's.
    if (!settings.m_AddressKnown)
    {
        FixedText<512> line;
        line.Append("Error looking up host for sending bug report, Winsock said: ")
            .Append(settings.m_LookupError);
        ReportLog(crashMode, e_CodeError, e_BugReport, line.c_str());
        return 5;
    }
    int socketFd = -1;
    for (int attempt = 0; attempt < e_ConnectTries && socketFd < 0; ++attempt)
    {
        socketFd = ConnectOnce(settings, crashMode);
        if (socketFd < 0)
            ReportLog(crashMode, e_CodeError, e_BugReport, "Couldn't connect to bug report server.");
    }
    if (socketFd < 0)
        return 4;
    // Content-Length is the sum of the four parts. The parts are sent one after another rather
    // than joined.
    const size_t total = s_Head.size() + s_Body.size() + s_Attachments.size() + s_Tail.size();
    FixedText<2048> request;
    request.Append("POST ").Append(settings.m_Path).Append(" HTTP/1.1\r\nHost: ").Append(settings.m_Host);
    request.Append("\r\nConnection: close\r\nFrom: ").Append(settings.m_From).Append("\r\n");
    request.Append(
        "User-Agent: ORMAClient/1.0\r\nContent-Type: application/octet-stream\r\nContent-Length: ");
    request.AppendUnsigned(static_cast<uint32_t>(total)).Append("\r\n\r\n");
    // One deadline covers sending every part. The read below gets a fresh one.
    const int64_t sendDeadline = DeadlineIn(s_ReadTimeoutMs.load(), crashMode);
    // The request header goes first, and empty parts are skipped.
    const SafeText* parts[] = {&request, &s_Head, &s_Body, &s_Attachments, &s_Tail};
    for (const SafeText* part : parts)
    {
        if (!part->empty() && !SendAll(socketFd, part->c_str(), part->size(), sendDeadline))
        {
            ReportLog(crashMode, e_CodeError, e_BugReport, "Socket error while sending bugreport.");
            close(socketFd);
            ReportLog(crashMode, e_CodeError, e_BugReport, "Failed sending some of our data.");
            return 3;
        }
    }
    // The answer ends when the server closes the connection. One that outgrows the storage is no bug
    // server's answer (an endless header, say): reading it to the time bound would only hold the thread.
    size_t size = 0;
    const int64_t deadline = DeadlineIn(s_ReadTimeoutMs.load(), crashMode);
    bool complete = false;
    while (WaitReady(socketFd, POLLIN, deadline))
    {
        // Checked before each read, so an answer that fills the buffer returns 2 even if the
        // server would have closed right after.
        if (size == sizeof(s_AnswerStorage) - 1)
        {
            close(socketFd);
            FixedText<128> line;
            line.Append("The answer of the bug report server is longer than ").AppendUnsigned(size);
            line.Append(" bytes; it is not read further.");
            ReportLog(crashMode, e_CodeError, e_BugReport, line.c_str());
            return 2;
        }
        char chunk[1024];
        const ssize_t got = recv(socketFd, chunk, sizeof(chunk), 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A read of zero is the server's close. Any other receive error also ends the answer, and
        // what was read so far is judged.
        if (got <= 0)
        {
            complete = true;
            break;
        }
        // Copies no more than the room left before the terminator byte.
        const size_t keep = sizeof(s_AnswerStorage) - 1 - size < static_cast<size_t>(got)
                                ? sizeof(s_AnswerStorage) - 1 - size
                                : static_cast<size_t>(got);
        std::memcpy(s_AnswerStorage + size, chunk, keep);
        size += keep;
    }
    close(socketFd);
    // A deadline reached before the close returns 1 without judging the partial answer.
    if (!complete)
        return 1;
    s_AnswerStorage[size] = '\0';
    return JudgeAnswer(s_AnswerStorage, size, uniqueId, crashMode).m_Result;
}

// An assertion of the reporter itself; it files no report of its own.
void ReportAssertion(bool crashMode, const char* condition, int line)
{
    // Outside crash mode the normal assertion handler runs. In crash mode only a log line is
    // written.
    if (!crashMode)
    {
        AssertFailed(condition, __FILE__, line);
        return;
    }
    FixedText<512> text;
    text.Append(__FILE__).Append('(').AppendSigned(line).Append("): ASSERTION FAILED: \"").Append(condition);
    text.Append('"');
    ReportLog(crashMode, e_Important, e_Server, text.c_str());
}

// The kept copy of the report; a copy cut short by a full disk is removed rather than left half-written.
bool WriteDocumentFile(char* path, size_t capacity)
{
    // The report names the user and holds the log's end: for the owner only.
    const int fd = CreateNewFile(path, capacity);
    if (fd < 0)
        return false;
    bool written = true;
    // Writes the parts in order. A write of zero bytes counts as failure, so the loop cannot spin.
    for (const SafeText* part : {&s_Head, &s_Body, &s_Attachments, &s_Tail})
    {
        const char* bytes = part->c_str();
        for (size_t left = part->size(); written && left > 0;)
        {
            const ssize_t done = filecalls::WriteSome(fd, bytes, left);
            if (done < 0 && errno == EINTR)
                continue;
            written = done > 0;
            if (written)
                bytes += done, left -= static_cast<size_t>(done);
        }
    }
    // The fsync must succeed too, or the copy is removed.
    written = written && filecalls::Sync(fd) == 0;
    // close runs even after a failed write, and its result is combined afterwards.
    written = close(fd) == 0 && written;
    if (!written)
        unlink(path);
    return written;
}
} // namespace

void RecordReportSettings(const char* userName)
{
    // Built in a local and copied into s_Settings at the end, in a single assignment.
    ReportSettings settings;
    const Application* application = Application::s_Instance;
    settings.m_HaveApplication = application != nullptr;
    // A null user name keeps the name recorded before.
    SafeCopy(settings.m_UserName, sizeof(settings.m_UserName),
             userName != nullptr ? userName : Settings().m_UserName);
    if (application != nullptr)
    {
        settings.m_UrlValid = ParseTarget(application->GetBugReporterUrl(), settings);
        SafeCopy(settings.m_ProjectName, sizeof(settings.m_ProjectName), application->GetProjectName());
        SafeCopy(settings.m_ApplicationName, sizeof(settings.m_ApplicationName),
                 application->GetApplicationName());
        SafeCopy(settings.m_Version, sizeof(settings.m_Version), application->GetVersion());
        settings.m_ApplicationType = application->GetApplicationType();
        settings.m_StartTime = application->GetStartTime();
        char resolved[PATH_MAX];
        const String folder = application->GetLogFolder();
        // Resolved with realpath so it matches the link targets read in FindLogFileDescriptor.
        // When resolving fails, m_LogFolder is left unset.
        if (realpath(folder.empty() ? "." : folder.c_str(), resolved) != nullptr)
            SafeCopy(settings.m_LogFolder, sizeof(settings.m_LogFolder), resolved);
    }
    String from = ReadEngineSetting("BugReportFromAddress");
    // Without the setting, a fixed local sender is used.
    CopyText(settings.m_From, sizeof(settings.m_From), from.empty() ? String("bugreports@localhost") : from);
    settings.m_ServerGroupId = LogContext::Get().GetServerGroupId();
    // Without the kernel's " (deleted)" mark that a replaced binary's path carries.
    const String module = GetModuleFilePath();
    char exe[PATH_MAX];
    if (!module.empty() && module.size() < sizeof(exe))
    {
        std::memcpy(exe, module.c_str(), module.size() + 1);
        // The file name's last extension is cut, and the rest becomes the dump base name; a name
        // starting with a dot keeps it. The folder keeps its trailing slash. For example,
        // "/opt/app/server.bin" gives "server" and "/opt/app/".
        char* slash = std::strrchr(exe, '/');
        if (slash != nullptr)
        {
            char* dot = std::strrchr(slash + 1, '.');
            if (dot != nullptr && dot != slash + 1)
                *dot = '\0';
            SafeCopy(settings.m_DumpBaseName, sizeof(settings.m_DumpBaseName), slash + 1);
            slash[1] = '\0';
            SafeCopy(settings.m_DumpFolder, sizeof(settings.m_DumpFolder), exe);
        }
    }
    // The host is looked up here, in normal mode, so a report sent after a crash needs no name
    // lookup.
    if (settings.m_UrlValid)
        ResolveHost(settings);
    s_Settings = settings;
}

AnswerVerdict JudgeAnswer(const char* answer, size_t size, const char* uniqueId, bool crashMode)
{
    AnswerVerdict verdict;
    FixedText<1024> line;
    // The status code is read after the first blank, as in "HTTP/1.1 200 OK".
    const long blank = SafeFind(answer, size, " ");
    if (blank < 0)
    {
        ReportLog(crashMode, e_CodeError, e_BugReport, "Invalid response header from the bug report server.");
        verdict.m_Result = 2;
        return verdict;
    }
    const char* rest = answer + blank + 1;
    const size_t restSize = size - static_cast<size_t>(blank) - 1;
    int status = 0;
    // Stops adding digits once the status reaches 100000, so a long digit run cannot overflow.
    for (size_t i = 0; i < restSize && rest[i] >= '0' && rest[i] <= '9' && status < 100000; ++i)
        status = status * 10 + (rest[i] - '0');
    verdict.m_Status = status;
    // A 302 is accepted like a 200, provided its text holds SUCCESS.
    if (status == 200 || status == 302)
    {
        // SUCCESS is searched anywhere after the status, headers included.
        const long success = SafeFind(rest, restSize, "SUCCESS");
        if (success < 0)
        {
            line.Append("Did not get SUCCESS from the bug report server, got ").Append(answer, size);
            ReportLog(crashMode, e_CodeError, e_BugReport, line.c_str());
            verdict.m_Result = 2;
            return verdict;
        }
        SafeText value(verdict.m_Value, sizeof(verdict.m_Value));
        // The value is the text right after the 7-letter word, up to a blank or line end. For
        // example, "SUCCESS42\r\n" gives "42".
        for (size_t i = static_cast<size_t>(success) + 7; i < restSize; ++i)
        {
            const char c = rest[i];
            if (c == '\r' || c == '\n' || c == '\t' || c == ' ')
                break;
            value.Append(c);
        }
        line.Append("Received a SUCCESS code from the bug report server for the bug ").Append(uniqueId);
        line.Append(" with value ").Append(verdict.m_Value);
        ReportLog(crashMode, e_Important, e_BugReport, line.c_str());
        verdict.m_Result = 0;
        return verdict;
    }
    if (status == 413)
    {
        ReportLog(crashMode, e_CodeError, e_BugReport,
                  "HTTP ERROR 413: The request sent to the server was too large, it refused it");
        verdict.m_Result = 3;
        return verdict;
    }
    line.Append("Got the wrong response code from the bug report server: ").AppendSigned(status);
    ReportLog(crashMode, e_CodeError, e_BugReport, line.c_str());
    verdict.m_Result = 2;
    return verdict;
}

int SubmitReportContent(const ReportContent& content, char* xmlPath, size_t xmlCapacity, bool crashMode)
{
    const ReportSettings& settings = Settings();
    BeginReport(content.m_UniqueId);
    // Type 1 is an assertion. Its title and description go into an Assertion element, and the
    // description is then left out of UserComment.
    if (content.m_Type == 1)
    {
        FixedText<4096> assertion;
        assertion.Append(content.m_File)
            .Append('(')
            .AppendSigned(content.m_Line)
            .Append("): ASSERTION FAILED: '");
        assertion.Append(content.m_Title).Append('\'');
        static char s_AssertionStorage[e_ElementLimit + 4096 + 8];
        SafeText text(s_AssertionStorage, sizeof(s_AssertionStorage));
        text.Append(assertion.c_str());
        if (content.m_Description != nullptr && content.m_Description[0] != '\0')
            text.Append(" - ").Append(content.m_Description);
        AppendElement(s_Body, "Assertion", text.c_str());
    }
    AppendElement(s_Body, "CallStack", content.m_CallStack);

    // Stays 3 when the application or the URL is missing, in which case nothing is sent.
    int result = 3;
    if (!settings.m_HaveApplication)
        ReportAssertion(crashMode, "Cannot use the bug reporting system without a valid Application instance",
                        __LINE__);
    else if (!settings.m_UrlValid)
        ReportAssertion(crashMode, "nrv::Application::GetBugReporterUrl() returned a malformed URL",
                        __LINE__);
    else
    {
        const char* typeWord = TypeWord(settings.m_ApplicationType);
        if (typeWord == nullptr)
            ReportAssertion(crashMode, "Unknown application type", __LINE__);
        FixedText<64> type;
        type.Append(typeWord != nullptr ? typeWord : "Unknown").Append(KindWord(content.m_Type));
        AppendElement(s_Head, "Type", type.c_str());
        AppendElement(s_Head, "UniqueID", content.m_UniqueId);
        AppendElement(s_Head, "Project", settings.m_ProjectName);
        AppendElement(s_Head, "ApplicationName", settings.m_ApplicationName);
        AppendElement(s_Head, "UserName", settings.m_UserName);
        // Only a report that brings its own address carries one (the watchdog's does); the default is empty.
        AppendElement(s_Head, "Email", content.m_Email != nullptr ? content.m_Email : "");
        FixedText<32> running;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // Running time is the current epoch second minus the recorded start. A missing start or a
        // clock behind it gives 0.
        const int64_t seconds = settings.m_StartTime > 0 ? now.tv_sec - settings.m_StartTime : 0;
        running.AppendUnsigned(static_cast<uint32_t>(seconds > 0 ? seconds : 0));
        AppendElement(s_Body, "RunningTime", running.c_str());
        AppendElement(s_Body, "UserComment", content.m_Type == 1 ? "" : content.m_Description);
        // The local copy is written before sending, and its result is ignored, so a failed write
        // never stops the send.
        if (xmlPath != nullptr)
            WriteDocumentFile(xmlPath, xmlCapacity);
        result = SendReport(crashMode, content.m_UniqueId);
    }
    if (result != 0)
        ReportLog(crashMode, e_Important, e_ErrorHandling, "Failed sending crash report...");
    else
    {
        FixedText<128> line;
        line.Append("Crash report ").Append(content.m_UniqueId).Append(" sent!");
        ReportLog(crashMode, e_Important, e_ErrorHandling, line.c_str());
    }
    return result;
}

} // namespace nrv::crash
