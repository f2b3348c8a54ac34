#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LauncherEvents.h"
#include "StandinSupport.h"

namespace updatetest
{
inline const std::string c_Bin = TOVRIN_BIN_DIR "/";

// Copies a built program to a path, runnable.
inline bool PlaceProgram(const std::string& built, const std::string& target)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
    std::filesystem::copy_file(built, target, std::filesystem::copy_options::overwrite_existing, error);
    return !error && chmod(target.c_str(), 0755) == 0;
}

// The lines the stand-in SteamCMD beside the program wrote for each run, with these words in them.
inline std::vector<std::string> SteamCmdRuns(const std::string& folder, const std::string& word)
{
    std::vector<std::string> runs;
    const std::string log = standin::test::ReadText(folder + "standin-steamcmd.log");
    size_t at = 0;
    while (at < log.size())
    {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(at, end - at);
        if (line.find(word) != std::string::npos)
            runs.push_back(line);
        at = end + 1;
    }
    return runs;
}

// The events of a type the list has carried.
inline std::vector<LauncherEvent> EventsOf(const LauncherEvents& events, LauncherEventType type)
{
    std::vector<LauncherEvent> found;
    for (const LauncherEvent& event : events.GetRecent())
        if (event.m_Type == type)
            found.push_back(event);
    return found;
}
} // namespace updatetest
