#include "os/WriteAccess.h"

#include <unistd.h>

namespace os
{

std::string WhyOthersMayWrite(const struct stat& info, const std::string& subject, bool rootMayOwn)
{
    if (info.st_uid != geteuid() && !(rootMayOwn && info.st_uid == 0))
        return subject + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    if ((info.st_mode & S_IWOTH) != 0)
        return "everyone may write to " + subject;
    // A group with write access lets each of its members replace what lies in a folder or change a program.
    if ((info.st_mode & S_IWGRP) != 0)
        return "the members of group " + std::to_string(info.st_gid) + " may write to " + subject;
    return "";
}

std::string CheckProgramToRun(const std::string& baseFolder, const std::string& relativePath)
{
    std::string path = baseFolder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::string program = path + "/" + relativePath;
    struct stat info
    {
    };
    if (stat(path.c_str(), &info) == 0)
    {
        const std::string why = WhyOthersMayWrite(info, "the folder " + path, true);
        if (!why.empty())
            return "The program " + program + " cannot be run: " + why;
    }
    for (size_t at = 0; at <= relativePath.size();)
    {
        size_t slash = relativePath.find('/', at);
        if (slash == std::string::npos)
            slash = relativePath.size();
        const bool last = slash == relativePath.size();
        if (slash > at)
        {
            path += "/" + relativePath.substr(at, slash - at);
            // Links are followed: what counts is what runs. A link itself cannot be changed, only replaced
            // in its folder, which the walk checks.
            if (stat(path.c_str(), &info) != 0)
                return "";
            const std::string why = WhyOthersMayWrite(info, last ? "it" : "the folder " + path, true);
            if (!why.empty())
                return "The program " + program + " cannot be run: " + why;
        }
        at = slash + 1;
    }
    return "";
}

} // namespace os
