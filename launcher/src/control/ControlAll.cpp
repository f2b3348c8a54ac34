/*
 * Implements the "all installations" status command. It lists the real, non-link folders directly
 * under a parent, in sorted order. A launcher in each one is asked in turn for its status over the
 * control socket, with a five-second limit per folder. The answers are printed as one line per
 * folder or as one JSON array. RunControlAll parses the words and calls ListFolders, then AskOne
 * for each folder. One of the two formatters builds the output, which passes through
 * EscapeControlCharacters before reaching stdout.
 */
#include "ControlAll.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ControlChannel.h"
#include "ControlClient.h"
#include "ControlProtocol.h"
#include "Tovrin.h"

namespace
{
// A launcher answers status within about a second; one that is hung must not hold the whole list.
constexpr int c_StatusTimeoutMs = 5000;

std::string TrimLineEnds(std::string text)
{
    // Trailing line ends are stripped so the joined text does not end with "; ".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The folders directly under the parent, sorted; links are left out, as a launcher refuses them.
bool ListFolders(const std::string& parent, std::vector<std::string>& folders, std::string& error)
{
    DIR* dir = opendir(parent.c_str());
    if (dir == nullptr)
    {
        error = "Cannot list " + parent + ": " + std::strerror(errno);
        return false;
    }
    while (const dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        struct stat info
        {
        };
        // lstat on the joined path keeps links to folders out; an entry whose lstat fails is
        // skipped silently.
        if (name == "." || name == ".." || lstat((parent + "/" + name).c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode))
            continue;
        folders.push_back(name);
    }
    closedir(dir);
    // Sorting fixes the order of the output, whatever order readdir returned.
    std::sort(folders.begin(), folders.end());
    return true;
}

InstallationStatus AskOne(const std::string& folder, bool json)
{
    InstallationStatus status;
    // The folder is canonicalized before asking, and that form is what the output shows.
    status.m_BaseFolder = CanonicalFolder(folder);
    std::string bytes;
    std::string error;
    const ControlClientExit code = SendControlRequest(status.m_BaseFolder, json ? "status --json" : "status",
                                                      c_StatusTimeoutMs, bytes, error);
    // No launcher is not an error: the entry shows only that none runs.
    if (code == e_ControlNoLauncher)
        return status;
    status.m_Launcher = true;
    ControlAnswer answer;
    // The error text prefers the transport's message, then the launcher's own text, then "no
    // answer". A failed decode or an ERROR answer also lands here.
    if (code != e_ControlDone || !DecodeControlAnswer(bytes, answer) || !answer.m_Ok)
        status.m_Error = !error.empty() ? error : !answer.m_Text.empty() ? answer.m_Text : "no answer";
    else
        status.m_Answer = TrimLineEnds(answer.m_Text);
    return status;
}
} // namespace

std::string FormatInstallationsText(const std::vector<InstallationStatus>& list)
{
    std::string out;
    for (const InstallationStatus& entry : list)
    {
        out += entry.m_BaseFolder + ": ";
        if (!entry.m_Launcher)
            out += "no launcher runs";
        else if (!entry.m_Error.empty())
            out += "no status: " + entry.m_Error;
        else
        {
            std::string joined;
            // Each line end becomes "; ", so "state: running\nplayers: 3" prints as "state:
            // running; players: 3".
            for (char c : entry.m_Answer)
                joined += c == '\n' ? std::string("; ") : std::string(1, c);
            out += joined;
        }
        out += '\n';
    }
    return out;
}

std::string FormatInstallationsJson(const std::vector<InstallationStatus>& list)
{
    std::string out = "[";
    for (const InstallationStatus& entry : list)
    {
        // More than "[" in the output means an object was already written and needs a comma.
        if (out.size() > 1)
            out += ",";
        out += "{\"base_folder\":" + JsonString(entry.m_BaseFolder) +
               ",\"launcher\":" + (entry.m_Launcher ? "true" : "false");
        if (!entry.m_Error.empty())
            out += ",\"error\":" + JsonString(entry.m_Error);
        // The launcher's own object, its braces taken off; anything else is not passed on as JSON.
        const std::string& answer = entry.m_Answer;
        // The answer's fields are spliced into this entry's object after base_folder and launcher.
        if (answer.size() > 2 && answer.front() == '{' && answer.back() == '}')
            out += "," + answer.substr(1, answer.size() - 2);
        else if (entry.m_Launcher && entry.m_Error.empty())
            out += ",\"error\":" + JsonString("the launcher's answer is not a JSON object");
        out += "}";
    }
    return out + "]\n";
}

int RunControlAll(int argc, char** argv)
{
    std::vector<std::string> words(argv, argv + argc);
    std::string parent = c_DefaultInstallationsParent;
    // PARENT is optional: a first word that is not the command names it.
    if (!words.empty() && words[0] != "status")
    {
        parent = words[0];
        words.erase(words.begin());
    }
    const bool json = words.size() == 2 && words[1] == "--json";
    if (words.empty() || words[0] != "status" || words.size() > 2 || (words.size() == 2 && !json))
    {
        std::fputs("Usage: tovrin ctl --all [PARENT] status [--json]\n", stderr);
        return e_ControlRefused;
    }
    // Trailing slashes are dropped, but "/" stays as it is.
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    std::vector<std::string> folders;
    std::string error;
    if (!ListFolders(parent, folders, error))
    {
        std::fprintf(stderr, "tovrin ctl: %s\n", error.c_str());
        return e_ControlRefused;
    }
    std::vector<InstallationStatus> list;
    for (const std::string& name : folders)
        list.push_back(AskOne(parent + "/" + name + "/", json));
    const std::string text = json ? FormatInstallationsJson(list) : FormatInstallationsText(list);
    // The whole output is escaped, since launcher answers and folder names are passed through as
    // received.
    std::fputs(EscapeControlCharacters(text).c_str(), stdout);
    return e_ControlDone;
}
