/*
 * Maps event types and levels to the names operators use, and keeps the in-process event list.
 * Listeners subscribe and get an id back. Emit stamps the time, stores the event in a bounded
 * recent list and calls each listener in the order they subscribed. Names are looked up by index,
 * so each table's order must follow its enum's order.
 */
#include "LauncherEvents.h"

#include <algorithm>
#include <array>

namespace
{
// Entry i is the name of enum value i; a new event type needs its name at the matching position.
constexpr std::array<const char*, static_cast<size_t>(LauncherEventType::e_Count)> c_EventNames = {
    "launcher_started", "launcher_stopped",    "server_started",
    "server_stopped",   "server_crashed",      "backoff",
    "steamcmd_failed",  "update_available",    "update_applied",
    "update_failed",    "server_unresponsive", "server_answering",
    "backup_done",      "backup_failed",       "disk_low",
    "launcher_crashed", "players_changed",     "server_ready"};

constexpr std::array<const char*, 3> c_LevelNames = {"info", "warning", "error"};
} // namespace

const char* GetEventName(LauncherEventType type)
{
    size_t index = static_cast<size_t>(type);
    // Out-of-range values, e_Count included, map to "unknown".
    return index < c_EventNames.size() ? c_EventNames[index] : "unknown";
}

// Exact-match linear scan; the index of the matching name is the enum value.
std::optional<LauncherEventType> FindEventByName(std::string_view name)
{
    for (size_t i = 0; i < c_EventNames.size(); ++i)
        if (name == c_EventNames[i])
            return static_cast<LauncherEventType>(i);
    return std::nullopt;
}

const char* GetLevelName(EventLevel level)
{
    size_t index = static_cast<size_t>(level);
    // An out-of-range level falls back to "info".
    return index < c_LevelNames.size() ? c_LevelNames[index] : "info";
}

std::optional<EventLevel> FindLevelByName(std::string_view name)
{
    for (size_t i = 0; i < c_LevelNames.size(); ++i)
        if (name == c_LevelNames[i])
            return static_cast<EventLevel>(i);
    return std::nullopt;
}

// The first match wins when a name appears more than once in m_Details.
std::string LauncherEvent::GetDetail(std::string_view name) const
{
    for (const auto& [key, value] : m_Details)
        if (key == name)
            return value;
    return {};
}

int32_t LauncherEvents::Subscribe(Listener listener)
{
    // Ids start at 1 and only grow, so a removed id is not handed out again.
    m_Listeners.emplace_back(m_NextId, std::move(listener));
    return m_NextId++;
}

void LauncherEvents::Unsubscribe(int32_t id)
{
    // An unknown id removes nothing.
    std::erase_if(m_Listeners, [id](const auto& entry) { return entry.first == id; });
}

void LauncherEvents::Emit(LauncherEvent event)
{
    // A zero timestamp means unset; an event that carries its own time keeps it.
    if (event.m_Time.m_Value == 0)
        event.m_Time = m_Clock();
    m_Recent.push_back(event);
    // Holds at most c_RecentLimit events by dropping the oldest.
    if (m_Recent.size() > c_RecentLimit)
        m_Recent.pop_front();
    // A listener may subscribe another, or emit, while it runs; the copies keep the walk valid.
    auto listeners = m_Listeners;
    // Because the walk runs over a copy, a listener added during Emit hears only later events, and
    // one removed during Emit still gets this one.
    for (const auto& [id, listener] : listeners)
        listener(event);
}

void LauncherEvents::Emit(LauncherEventType type, EventLevel level, std::string text,
                          std::vector<std::pair<std::string, std::string>> details)
{
    // Leaves the time empty so the other Emit stamps it from m_Clock.
    Emit(LauncherEvent{type, level, std::move(text), std::move(details), {}});
}
