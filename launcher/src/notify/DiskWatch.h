#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "LauncherEvents.h"

// Free space of the disks that hold the base folder and the backup folder. A disk that falls below the
// threshold gives one event, and no other until it has recovered (10% above the threshold, so a disk
// that hovers at the line does not repeat it).
class DiskWatch
{
public:
    struct Folder
    {
        std::string m_What; // "backup folder", "base folder"
        std::string m_Path;
    };
    struct DiskFacts
    {
        dev_t m_Device = 0;
        uint64_t m_FreeBytes = 0; // available to an unprivileged user
    };

    // 0 turns the watch off.
    void SetThreshold(uint64_t bytes);
    uint64_t GetThreshold() const { return m_Threshold; }
    // Looks at most once a minute; the events of disks that fell low since.
    std::vector<LauncherEvent> Check(std::chrono::steady_clock::time_point now,
                                     const std::vector<Folder>& folders);

    // statvfs of the folder or of its nearest existing parent (a backup folder not made yet); tests replace
    // it.
    std::function<std::optional<DiskFacts>(const std::string&)> m_Look;
    std::chrono::seconds m_Interval{60};

private:
    uint64_t m_Threshold = 0;
    std::optional<std::chrono::steady_clock::time_point> m_LastCheck;
    std::map<dev_t, bool> m_Low;
};

std::optional<DiskWatch::DiskFacts> LookAtDisk(const std::string& path);
