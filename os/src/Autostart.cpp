/*
 * Reads, writes and removes per-user login autostart entries stored as desktop entry files. The
 * folder comes from XDG_CONFIG_HOME when that is an absolute path, otherwise from HOME/.config.
 * Names are made safe for use as file names first. Reading looks only at the [Desktop Entry]
 * group, treats Hidden=true as unset, and splits Exec into words. Writing builds a whole new
 * entry, creates missing folders with mode 0700, and replaces the file by renaming a temporary
 * file over it.
 */
#include "os/Autostart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nrv/Log.h"
#include "nrv/Paths.h"

namespace os
{

namespace
{

// Creates every missing folder of the path, private to the user as the base directory rules ask.
bool CreateFolders(const std::string& folder)
{
    // Starting at 1 skips the root of an absolute path, and each '/' and the end mark a prefix to
    // create: "/h/u/.config/autostart" tries "/h", "/h/u", "/h/u/.config", then the whole path.
    for (size_t at = 1; at <= folder.size(); ++at)
    {
        if (at != folder.size() && folder[at] != '/')
            continue;
        std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info
    {
    };
    // EEXIST also covers a plain file of that name, so the final stat confirms the whole path is a
    // folder.
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string SafeFileName(const std::string& name)
{
    std::string file = name;
    for (char& c : file)
    {
        // Slashes and control characters become '_' so the name stays one file inside the folder:
        // "a/b" gives "a_b.desktop".
        if (c == '/' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    }
    return file;
}

// The value of a key in the [Desktop Entry] group, raw; false when absent.
bool FindKey(const std::string& text, std::string_view key, std::string& value)
{
    std::istringstream lines(text);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(lines, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Any group header switches groups, so the same key inside another group, such as a
        // desktop action, is ignored.
        if (line.starts_with("["))
        {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || !line.starts_with(key))
            continue;
        // A longer key that starts with the wanted one, such as "ExecX=", fails the '=' check and
        // is skipped. Spaces around '=' are allowed, and the first match wins.
        size_t at = line.find_first_not_of(' ', key.size());
        if (at == std::string::npos || line[at] != '=')
            continue;
        at = line.find_first_not_of(' ', at + 1);
        // "Exec=" with nothing after it still counts as found, with an empty value.
        value = at == std::string::npos ? std::string() : line.substr(at);
        return true;
    }
    return false;
}

std::string ReadEntry(const std::string& name)
{
    // A missing file or an empty path gives empty text, and then every key reads as absent.
    std::ifstream file(GetAutostartPath(name), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool WriteFileReplacing(const std::string& path, const std::string& text)
{
    // The process id keeps two processes that write the same entry from sharing one temporary
    // file.
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // A failed close counts as a failed write, since some write errors only show up at close.
    written = close(fd) == 0 && written;
    // Written aside and renamed over, so a reader never sees half an entry.
    if (!written || rename(temporary.c_str(), path.c_str()) != 0)
    {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string GetAutostartFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        return {};
    return std::string(home) + "/.config/autostart";
}

std::string GetAutostartPath(const std::string& name)
{
    std::string folder = GetAutostartFolder();
    return folder.empty() ? std::string() : folder + "/" + SafeFileName(name) + ".desktop";
}

std::vector<std::string> ReadAutostart(const std::string& name)
{
    const std::string text = ReadEntry(name);
    std::string hidden, exec;
    if (FindKey(text, "Hidden", hidden) && hidden == "true")
        return {};
    if (!FindKey(text, "Exec", exec))
        return {};
    return ParseDesktopExec(exec);
}

bool IsAutostartSet(const std::string& name)
{
    // An Exec value that parses to no words also counts as not set.
    return !ReadAutostart(name).empty();
}

bool WriteAutostart(const std::string& name, const std::vector<std::string>& command,
                    const std::string& displayName)
{
    const std::string folder = GetAutostartFolder();
    if (folder.empty() || command.empty() || !CreateFolders(folder))
        return false;
    std::string title = displayName;
    for (char& c : title)
    {
        // A line break in the title would start a new key line in the entry.
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=" +
                       title +
                       "\n"
                       "Exec=" +
                       FormatDesktopExec(command) +
                       "\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n";
    if (!WriteFileReplacing(GetAutostartPath(name), text))
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Core, "Cannot write the autostart entry %s: %s",
                GetAutostartPath(name).c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool DeleteAutostart(const std::string& name)
{
    const std::string path = GetAutostartPath(name);
    if (path.empty())
        return false;
    // An entry that was already missing (ENOENT) counts as deleted. An unknown folder gives false.
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::vector<std::string> GetOwnCommandLine()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> words;
    std::string word;
    // /proc/self/cmdline ends each argument with a NUL, so every argument, empty ones included,
    // becomes one word.
    while (std::getline(file, word, '\0'))
        words.push_back(word);
    // The executable's own path, also after it was replaced by an update while running.
    const std::string exe = nrv::GetModuleFilePath();
    // The first word is replaced only when both are known; otherwise the program name stays as it
    // was given.
    if (!words.empty() && !exe.empty())
        words[0] = exe;
    return words;
}

} // namespace os
