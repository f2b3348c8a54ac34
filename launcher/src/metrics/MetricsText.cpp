/*
 * Turns the launcher's facts and event counts into Prometheus exposition text. Writer builds up
 * the lines and puts the escaped installation label first inside every sample's braces, so any
 * further labels are passed with a leading comma. Count fills MetricsCounters from events, and
 * MetricsFacts is replaced whole each step. FormatMetrics reads both and leaves out any optional
 * figure that holds no value.
 */
#include "MetricsText.h"

#include <cstdio>
#include <cstdlib>

namespace
{
class Writer
{
public:
    explicit Writer(const std::string& installation)
        : m_Label("installation=\"" + EscapeLabelValue(installation) + "\"")
    {
    }

    void Head(const char* name, const char* type, const char* help)
    {
        m_Text +=
            std::string("# HELP tovrin_") + name + " " + help + "\n# TYPE tovrin_" + name + " " + type + "\n";
    }
    // Extra labels must start with a comma, for example ",reason=\"x\"", because they follow the
    // installation label.
    void Sample(const char* name, const std::string& value, const std::string& labels = {})
    {
        m_Text += std::string("tovrin_") + name + "{" + m_Label + labels + "} " + value + "\n";
    }
    void Gauge(const char* name, const char* help, const std::string& value)
    {
        Head(name, "gauge", help);
        Sample(name, value);
    }
    void Counter(const char* name, const char* help, uint64_t value)
    {
        Head(name, "counter", help);
        Sample(name, std::to_string(value));
    }
    std::string m_Text;

private:
    std::string m_Label;
};

// %.17g keeps enough digits for the double to read back unchanged, and 40 characters hold any such
// form.
std::string Number(double value)
{
    char text[40];
    std::snprintf(text, sizeof(text), "%.17g", value);
    return text;
}

std::string Flag(bool value)
{
    return value ? "1" : "0";
}
} // namespace

bool MetricsFacts::SameState(const MetricsFacts& other) const
{
    // Uptime and peak memory are left out, and resident memory counts only by whether it is known.
    // A step where only those moved therefore counts as the same state.
    return m_ServerUp == other.m_ServerUp && m_BackoffActive == other.m_BackoffActive &&
           m_Players == other.m_Players && m_MaxPlayers == other.m_MaxPlayers &&
           m_Answering == other.m_Answering && m_UpdateAvailable == other.m_UpdateAvailable &&
           m_ServerVersion == other.m_ServerVersion &&
           m_ResidentBytes.has_value() == other.m_ResidentBytes.has_value();
}

MetricsCounters::MetricsCounters()
{
    // Every reason from the start, so a rate over it never misses its first increase.
    for (const char* reason : {c_StartByOperator, c_StartByAutoStart, c_StartByDailyRestart, c_StartByUpdate,
                               c_StartByHealthRestart})
        m_StartsByReason[reason] = 0;
}

bool MetricsCounters::Count(const LauncherEvent& event)
{
    switch (event.m_Type)
    {
    case LauncherEventType::e_ServerStarted:
    {
        const std::string reason = event.GetDetail("reason");
        // An event with no reason counts as started by the operator. A reason outside the preset
        // ones gets its own entry, counting from zero.
        ++m_StartsByReason[reason.empty() ? std::string(c_StartByOperator) : reason];
        return true;
    }
    case LauncherEventType::e_ServerCrashed:
        ++m_UnexpectedStops;
        return true;
    case LauncherEventType::e_BackupFailed:
        ++m_BackupsFailed;
        return true;
    case LauncherEventType::e_SteamCmdFailed:
        ++m_SteamCmdFailures;
        return true;
    case LauncherEventType::e_BackupDone:
        // Whole seconds plus the milliseconds as a fraction: 100 s and 250 ms give 100.25.
        m_LastBackupEndSeconds =
            static_cast<double>(event.m_Time.ToUnixSeconds()) + event.m_Time.GetMilliseconds() / 1000.0;
        // A missing or unreadable detail gives 0 from atof and strtoull, yet the figure is still
        // set, so it is shown as 0.
        m_LastBackupDurationSeconds = std::atof(event.GetDetail("duration_seconds").c_str());
        m_LastBackupSizeBytes = std::strtoull(event.GetDetail("size_bytes").c_str(), nullptr, 10);
        return true;
    default:
        return false;
    }
}

std::string EscapeLabelValue(const std::string& value)
{
    std::string out;
    for (char c : value)
    {
        // Backslash and double quote get a backslash before them, and a line feed becomes \n, so
        // a"b turns into a\"b.
        if (c == '\\' || c == '"')
            out += {'\\', c};
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string FormatMetrics(const MetricsFacts& facts, const MetricsCounters& counters,
                          const std::string& installation, const std::string& launcherVersion)
{
    Writer out(installation);
    out.Head("info", "gauge", "The launcher's and the server's versions (always 1).");
    out.Sample("info", "1",
               ",launcher_version=\"" + EscapeLabelValue(launcherVersion) + "\",server_version=\"" +
                   EscapeLabelValue(facts.m_ServerVersion) + "\"");
    out.Gauge("server_up", "Whether the game server runs (1) or not (0).", Flag(facts.m_ServerUp));
    // Uptime reads 0 while the server is down, whatever the facts hold.
    out.Gauge("server_uptime_seconds", "How long the game server has run; 0 while it does not.",
              std::to_string(facts.m_ServerUp ? facts.m_UptimeSeconds : 0));
    // An optional figure with no value drops out of the text instead of reading 0.
    if (facts.m_ResidentBytes)
        out.Gauge("server_resident_memory_bytes", "The game server's resident memory.",
                  std::to_string(*facts.m_ResidentBytes));
    if (facts.m_PeakResidentBytes)
        out.Gauge("server_peak_resident_memory_bytes", "The game server's peak resident memory.",
                  std::to_string(*facts.m_PeakResidentBytes));
    // One HELP and TYPE line for the whole family, then one sample per reason, in the map's sorted
    // order.
    out.Head("server_starts_total", "counter", "Starts of the game server by the launcher, by reason.");
    for (const auto& [reason, count] : counters.m_StartsByReason)
        out.Sample("server_starts_total", std::to_string(count),
                   ",reason=\"" + EscapeLabelValue(reason) + "\"");
    out.Counter("server_unexpected_stops_total", "Times the game server ended without being asked to.",
                counters.m_UnexpectedStops);
    out.Gauge("autostart_backoff_active", "Whether auto-start waits after failures in a row (1) or not (0).",
              Flag(facts.m_BackoffActive));
    if (facts.m_Players)
        out.Gauge("players", "Players on the server, from its last query answer.",
                  std::to_string(*facts.m_Players));
    if (facts.m_MaxPlayers)
        out.Gauge("max_players", "The server's player limit, from its last query answer.",
                  std::to_string(*facts.m_MaxPlayers));
    if (facts.m_Answering)
        out.Gauge("server_answering", "Whether the server answers its query port (1) or not (0).",
                  Flag(*facts.m_Answering));
    if (facts.m_UpdateAvailable)
        out.Gauge("update_available", "Whether a newer server build or mod is available (1) or not (0).",
                  Flag(*facts.m_UpdateAvailable));
    if (counters.m_LastBackupEndSeconds)
        out.Gauge("last_backup_end_time_seconds", "When the last successful backup ended (Unix time).",
                  Number(*counters.m_LastBackupEndSeconds));
    if (counters.m_LastBackupDurationSeconds)
        out.Gauge("last_backup_duration_seconds", "How long the last successful backup took.",
                  Number(*counters.m_LastBackupDurationSeconds));
    if (counters.m_LastBackupSizeBytes)
        out.Gauge("last_backup_size_bytes", "The size of the last successful backup.",
                  std::to_string(*counters.m_LastBackupSizeBytes));
    out.Counter("backups_failed_total", "Backups that failed.", counters.m_BackupsFailed);
    out.Counter("steamcmd_failures_total", "SteamCMD runs that failed.", counters.m_SteamCmdFailures);
    return out.m_Text;
}
