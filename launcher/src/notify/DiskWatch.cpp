/*
 * Warns when free space on a folder's disk falls below a threshold. Check runs at most once per
 * m_Interval and measures each folder through m_Look, or LookAtDisk when m_Look is unset. It keeps
 * one low flag per device, so a disk is reported once on going under the threshold and rearmed
 * only once it climbs back above it with some margin. Folders on the same device share that flag,
 * so only the first of them found low is named. SetThreshold clears this state when the value
 * changes.
 */
#include "DiskWatch.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>

namespace
{
std::string FormatGigabytes(uint64_t bytes)
{
    char text[32];
    // One GB here is 1u << 30 bytes: 5368709120 bytes prints as "5.0 GB".
    std::snprintf(text, sizeof(text), "%.1f GB", static_cast<double>(bytes) / (1u << 30));
    return text;
}
} // namespace

std::optional<DiskWatch::DiskFacts> LookAtDisk(const std::string& path)
{
    std::string at = path;
    while (!at.empty())
    {
        struct stat info
        {
        };
        struct statvfs disk
        {
        };
        if (stat(at.c_str(), &info) == 0 && statvfs(at.c_str(), &disk) == 0)
            return DiskWatch::DiskFacts{info.st_dev, static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize};
        while (at.size() > 1 && at.back() == '/')
            at.pop_back();
        const size_t slash = at.rfind('/');
        if (slash == std::string::npos || at == "/")
            break;
        // A path that cannot be read is measured at its nearest readable ancestor.
        // "/srv/game/new/" is tried, then "/srv/game", "/srv" and "/". A relative path such as
        // "data/x" is given up once no slash is left.
        at = slash == 0 ? std::string("/") : at.substr(0, slash);
    }
    return std::nullopt;
}

void DiskWatch::SetThreshold(uint64_t bytes)
{
    // A new threshold is looked at now, and a disk already low under it is told again.
    if (bytes != m_Threshold)
    {
        m_Low.clear();
        m_LastCheck.reset();
    }
    m_Threshold = bytes;
}

std::vector<LauncherEvent> DiskWatch::Check(std::chrono::steady_clock::time_point now,
                                            const std::vector<Folder>& folders)
{
    std::vector<LauncherEvent> events;
    // A threshold of 0 turns the watch off. An empty m_LastCheck, as after a threshold change,
    // lets the check run at once.
    if (m_Threshold == 0 || (m_LastCheck && now - *m_LastCheck < m_Interval))
        return events;
    m_LastCheck = now;
    for (const Folder& folder : folders)
    {
        if (folder.m_Path.empty())
            continue;
        const std::optional<DiskFacts> facts = m_Look ? m_Look(folder.m_Path) : LookAtDisk(folder.m_Path);
        if (!facts)
            continue;
        const auto [entry, added] = m_Low.try_emplace(facts->m_Device, false);
        bool& low = entry->second;
        // This gives the flag a margin: with a 10 GB threshold a disk is reported below 10 GB and
        // rearmed only at 11 GB or more, and nothing changes in between.
        if (low && facts->m_FreeBytes >= m_Threshold + m_Threshold / 10)
            low = false;
        else if (!low && facts->m_FreeBytes < m_Threshold)
        {
            low = true;
            LauncherEvent event;
            event.m_Type = LauncherEventType::e_DiskLow;
            event.m_Level = EventLevel::e_Warning;
            event.m_Text = "Free space on the disk of the " + folder.m_What + " (" + folder.m_Path + ") is " +
                           FormatGigabytes(facts->m_FreeBytes) + ", below " + FormatGigabytes(m_Threshold);
            event.m_Details = {{"folder", folder.m_Path},
                               {"free_bytes", std::to_string(facts->m_FreeBytes)},
                               {"threshold_bytes", std::to_string(m_Threshold)}};
            events.push_back(std::move(event));
        }
    }
    return events;
}
