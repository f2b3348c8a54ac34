/*
 * Reads bounded text from /proc/PID files and splits it into command-line arguments, the value of
 * one environment variable, or the distinct file paths mapped into the process. It also recognises
 * loader image names and sends SIGINT. Every reader returns an empty result when the pid is 0 or
 * the file cannot be opened. ParseMappedFiles takes plain text, so it can be used on fixed input.
 */
#include "os/ProcessDetails.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <algorithm>

#include "nrv/Log.h"

namespace os
{

namespace
{

// A /proc file up to a bound: a hostile process may hold huge arguments or environments.
std::string ReadPidText(uint32_t pid, const char* name, size_t limit)
{
    // Pid 0 names no process, so /proc is not touched.
    if (pid == 0)
        return {};
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%u/%s", pid, name);
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (!in)
        return text;
    // The string is sized to the bound and then cut to gcount. A short read sets failbit, but
    // gcount still holds the bytes read, and a longer file is cut at the limit.
    text.resize(limit);
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

} // namespace

std::vector<std::string> ReadProcessArguments(uint32_t pid)
{
    const std::string text = ReadPidText(pid, "cmdline", 64 * 1024);
    std::vector<std::string> args;
    size_t start = 0;
    // Each NUL-terminated piece becomes one argument, and a last piece without a NUL is still
    // taken. For example, "ls\0-l\0" gives {"ls", "-l"}, and empty arguments in the middle are
    // kept.
    while (start < text.size())
    {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Wine moves the arguments down over its own and leaves the rest of the area zeroed.
    while (!args.empty() && args.back().empty())
        args.pop_back();
    return args;
}

std::string ReadProcessEnvironmentValue(uint32_t pid, std::string_view name)
{
    const std::string text = ReadPidText(pid, "environ", 256 * 1024);
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view entry(text.data() + start, end - start);
        // Requiring the entry to be longer than the name keeps entry[name.size()] in range. The
        // '=' check stops "HOME" from matching "HOMEDIR=x", so "HOME=/root" gives "/root". A
        // missing variable and an empty value both come out empty.
        if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        start = end + 1;
    }
    return {};
}

std::vector<std::string> ReadMappedFiles(uint32_t pid)
{
    // Past 4 MiB the map list is cut, and its last line may be partial.
    return ParseMappedFiles(ReadPidText(pid, "maps", 4 * 1024 * 1024));
}

std::vector<std::string> ParseMappedFiles(std::string_view text)
{
    std::vector<std::string> files;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // "address perms offset dev inode path": the path is the rest of the line after the fifth field.
        const std::string_view line(text.data() + start, end - start);
        size_t at = 0;
        // This stops on the blank after the fifth field. A line with fewer fields, or with nothing
        // after the fifth, leaves at as npos and is ignored.
        for (int field = 0; field < 5 && at != std::string_view::npos; ++field)
        {
            at = line.find_first_not_of(' ', at);
            at = at == std::string_view::npos ? at : line.find(' ', at);
        }
        if (at != std::string_view::npos)
            at = line.find_first_not_of(' ', at);
        // Only absolute paths are kept, so bracketed entries such as "[heap]" and "[stack]" are
        // left out.
        if (at != std::string_view::npos && line[at] == '/')
        {
            std::string path(line.substr(at));
            // A file mapped in several regions is listed once, at its first place.
            if (files.empty() || std::find(files.begin(), files.end(), path) == files.end())
                files.push_back(std::move(path));
        }
        start = end + 1;
    }
    return files;
}

bool IsWineLoader(std::string_view imagePath)
{
    // Any folder prefix is ignored, and only the four exact names match, so a name with an added
    // suffix does not.
    const size_t slash = imagePath.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? imagePath : imagePath.substr(slash + 1);
    return name == "wine" || name == "wine64" || name == "wine-preloader" || name == "wine64-preloader";
}

bool RequestInterrupt(uint32_t pid)
{
    // 0 would signal our own process group and values past INT_MAX turn negative: never pass those to kill().
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX))
        return false;
    const pid_t target = static_cast<pid_t>(pid);
    // Signal 0 only probes whether the pid exists and may be signalled. A missing process gives
    // false without a log entry; only a failed real send is logged.
    if (kill(target, 0) != 0)
        return false;
    if (kill(target, SIGINT) != 0)
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Core, "Cannot send SIGINT to process %u: %s", pid,
                std::strerror(errno));
        return false;
    }
    // True means the signal was delivered, not that the process has stopped.
    return true;
}

} // namespace os
