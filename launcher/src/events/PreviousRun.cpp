/*
 * Detects how the previous launcher run ended, from a marker file that stays in place while a run
 * goes on and from the log files. CheckPreviousRun takes the marker's write time and picks the
 * newest log written since then. It searches the tail of that log for the fatal-error line and,
 * when found, for the crash report id and file. MarkRunStarted must follow the check, since it
 * recreates the marker and with it the time; MarkRunEnded removes the marker.
 */
#include "PreviousRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace
{
// Reads at most limit bytes; a file that cannot be opened gives an empty string, since gcount is
// then 0.
std::string ReadSmallFile(const std::filesystem::path& path, size_t limit)
{
    std::ifstream file(path, std::ios::binary);
    std::string text(limit, '\0');
    file.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<size_t>(file.gcount()));
    return text;
}

// The text between the marks on the last line that holds the first one.
std::string LastBetween(const std::string& text, const std::string& before, const std::string& after)
{
    // Uses the last occurrence of the opening mark; when the closing mark comes only after a line
    // end, the result is empty.
    const size_t at = text.rfind(before);
    if (at == std::string::npos)
        return {};
    const size_t start = at + before.size();
    const size_t end = text.find(after, start);
    if (end == std::string::npos || text.find('\n', start) < end)
        return {};
    return text.substr(start, end - start);
}

void ReadReport(const std::string& log, PreviousRunEnd& end)
{
    end.m_ReportId = LastBetween(log, "Crash report ", " sent!");
    const std::string dump = LastBetween(log, "The minidump was saved as '", "'");
    // The last four characters are swapped for ".xml", e.g. "/x/crash.dmp" becomes "/x/crash.xml";
    // paths of four characters or fewer are skipped.
    if (dump.size() <= 4)
        return;
    const std::string xml = dump.substr(0, dump.size() - 4) + ".xml";
    end.m_ReportFile = std::filesystem::path(xml).filename().string();
    // The XML file is read only when the log gave no id, and then only its first 64 KiB.
    if (end.m_ReportId.empty())
        end.m_ReportId = LastBetween(ReadSmallFile(xml, 1 << 16), "<UniqueID>", "</UniqueID>");
}
} // namespace

std::string GetRunMarkerPath(const std::string& baseFolder)
{
    // The name is appended directly, so the base folder must end with a separator.
    return baseFolder + "Tovrin.run";
}

std::optional<PreviousRunEnd> CheckPreviousRun(const std::string& baseFolder, const std::string& logFolder,
                                               const std::string& currentLogFile)
{
    std::error_code error;
    const std::filesystem::path marker = GetRunMarkerPath(baseFolder);
    // A marker that is missing or cannot be read gives no result.
    const auto since = std::filesystem::last_write_time(marker, error);
    if (error)
        return std::nullopt;
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(logFolder, error))
    {
        std::error_code ignored;
        // Only .txt logs other than the current one, written at or after the marker's time, count
        // as the previous run's.
        if (entry.is_regular_file(ignored) && entry.path().extension() == ".txt" &&
            entry.path() != std::filesystem::path(currentLogFile) && entry.last_write_time(ignored) >= since)
            logs.push_back(entry.path());
    }
    // Names carry the time: the last one is where the run ended.
    std::sort(logs.begin(), logs.end());
    PreviousRunEnd end;
    if (!logs.empty())
    {
        const auto size = std::filesystem::file_size(logs.back(), error);
        std::ifstream file(logs.back(), std::ios::binary);
        constexpr uintmax_t c_Tail = 256 * 1024;
        // Long logs are read from their last 256 KiB, where the run ended; if the size cannot be
        // read, the whole file is read.
        if (!error && size > c_Tail)
            file.seekg(static_cast<std::streamoff>(size - c_Tail));
        std::stringstream text;
        text << file.rdbuf();
        const std::string log = text.str();
        end.m_Crashed = log.find("We got a fatal error. Reporting and quitting.") != std::string::npos;
        if (end.m_Crashed)
            ReadReport(log, end);
    }
    return end;
}

void MarkRunStarted(const std::string& baseFolder)
{
    const std::string path = GetRunMarkerPath(baseFolder);
    // The old marker is removed first so O_EXCL can create a fresh file with a new write time;
    // O_EXCL fails if anything reappears at the path.
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // When the marker cannot be created, the next CheckPreviousRun finds none and reports nothing.
    if (fd < 0)
        return;
    const std::string text = std::to_string(getpid()) + "\n";
    [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
    close(fd);
}

void MarkRunEnded(const std::string& baseFolder)
{
    // A missing marker at the next start is read as a clean end.
    unlink(GetRunMarkerPath(baseFolder).c_str());
}
