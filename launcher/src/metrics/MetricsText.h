#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "LauncherEvents.h"

// What the launcher knows of its server at one step; optional figures are left out while unknown.
struct MetricsFacts
{
    bool m_ServerUp = false;
    int64_t m_UptimeSeconds = 0;
    std::optional<uint64_t> m_ResidentBytes;
    std::optional<uint64_t> m_PeakResidentBytes;
    bool m_BackoffActive = false;
    std::optional<int32_t> m_Players;
    std::optional<int32_t> m_MaxPlayers;
    std::optional<bool> m_Answering;
    std::optional<bool> m_UpdateAvailable;
    std::string m_ServerVersion;
    // Something runs (the server, SteamCMD): the figures move, so they are written out now and then.
    bool m_Active = false;

    // Equal but for the figures that move every second (uptime, memory).
    bool SameState(const MetricsFacts& other) const;
};

// The counts that events add up, since the launcher started.
struct MetricsCounters
{
    MetricsCounters();
    // Takes the event's share: starts by reason, unexpected stops, failed backups and SteamCMD runs, the
    // last backup's figures. True when a figure changed.
    bool Count(const LauncherEvent& event);

    std::map<std::string, uint64_t> m_StartsByReason;
    uint64_t m_UnexpectedStops = 0;
    uint64_t m_BackupsFailed = 0;
    uint64_t m_SteamCmdFailures = 0;
    std::optional<double> m_LastBackupEndSeconds; // Unix time
    std::optional<double> m_LastBackupDurationSeconds;
    std::optional<uint64_t> m_LastBackupSizeBytes;
};

// The Prometheus text format, version 0.0.4: each metric with its HELP and TYPE, names prefixed "tovrin_",
// every sample labelled installation="<base folder>".
std::string FormatMetrics(const MetricsFacts& facts, const MetricsCounters& counters,
                          const std::string& installation, const std::string& launcherVersion);
// A label value with backslash, double quote and line feed escaped as the format asks.
std::string EscapeLabelValue(const std::string& value);
