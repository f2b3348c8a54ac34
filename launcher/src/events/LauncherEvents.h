#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nrv/Time.h"

// What happened to the launcher or its server. The supervisor emits them; the log, the hooks, the metrics,
// the fleet SDK and `tovrin ctl` read them.
enum class LauncherEventType : int32_t
{
    e_LauncherStarted,
    e_LauncherStopped,
    e_ServerStarted,
    e_ServerStopped,
    e_ServerCrashed,
    e_Backoff,
    e_SteamCmdFailed,
    e_UpdateAvailable,
    e_UpdateApplied,
    e_UpdateFailed,
    e_ServerUnresponsive,
    e_ServerAnswering,
    e_BackupDone,
    e_BackupFailed,
    e_DiskLow,
    e_LauncherCrashed,
    // For the capabilities only; no hook message of their own:
    e_PlayersChanged, // the player count of the last query answer changed
    e_ServerReady,    // the server answered its first query since it started
    e_Count
};

enum class EventLevel : int32_t
{
    e_Info,
    e_Warning,
    e_Error
};

// The names operators write in the hooks' Events lists and read in the json body: "server_crashed", ...
const char* GetEventName(LauncherEventType type);
std::optional<LauncherEventType> FindEventByName(std::string_view name);
const char* GetLevelName(EventLevel level);
std::optional<EventLevel> FindLevelByName(std::string_view name);

// Why the server was started: the `reason` detail of e_ServerStarted and the label of the starts counter.
inline constexpr const char* c_StartByOperator = "operator";
inline constexpr const char* c_StartByAutoStart = "auto_start";
inline constexpr const char* c_StartByDailyRestart = "daily_restart";
inline constexpr const char* c_StartByUpdate = "update";
inline constexpr const char* c_StartByHealthRestart = "health_restart";

struct LauncherEvent
{
    LauncherEventType m_Type = LauncherEventType::e_LauncherStarted;
    EventLevel m_Level = EventLevel::e_Info;
    std::string
        m_Text; // one sentence for people: "The server ended unexpectedly (exit status 3) after 2 min"
    std::vector<std::pair<std::string, std::string>>
        m_Details; // e.g. {"exit_status", "3"}, {"uptime_seconds", "120"}
    nrv::Timestamp m_Time;

    // The detail's value; empty when the event has none of that name.
    std::string GetDetail(std::string_view name) const;
};

// The one list of events. Listeners run on the emitting (supervisor) thread in the order they subscribed and
// must not block: a listener that talks to the network hands the event to a thread of its own.
class LauncherEvents
{
public:
    using Listener = std::function<void(const LauncherEvent&)>;

    // Returns an id for Unsubscribe.
    int32_t Subscribe(Listener listener);
    void Unsubscribe(int32_t id);
    // Stamps the event with the clock when it has no time, keeps it among the recent ones and tells every
    // listener. The emitter keeps its own log line; events do not log themselves twice.
    void Emit(LauncherEvent event);
    void Emit(LauncherEventType type, EventLevel level, std::string text,
              std::vector<std::pair<std::string, std::string>> details = {});

    // The newest events, oldest first, at most c_RecentLimit.
    const std::deque<LauncherEvent>& GetRecent() const { return m_Recent; }
    static constexpr size_t c_RecentLimit = 64;

    // The clock events are stamped with; tests replace it.
    std::function<nrv::Timestamp()> m_Clock = [] { return nrv::Timestamp::Now(); };

private:
    std::vector<std::pair<int32_t, Listener>> m_Listeners;
    std::deque<LauncherEvent> m_Recent;
    int32_t m_NextId = 1;
};
