#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DiskWatch.h"
#include "HookSender.h"
#include "HookSettings.h"
#include "LauncherEvents.h"

class LauncherIni;

// Tells the operator: the launcher's events as messages to chat and web hooks ("[Hook NAME]" sections of
// Tovrin.ini), and the disks' free space ("[Notifications] LowDiskGB"). Without a hook no thread runs.
class Notifier
{
public:
    struct Options
    {
        HookSender::Limits m_Limits;
        // How long the launcher's end waits for messages still queued.
        std::chrono::milliseconds m_StopBound{3000};
    };

    Notifier() = default;
    explicit Notifier(Options options) : m_Options(options) {}
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Takes the settings; hooks that changed start afresh (a disabled one is enabled again).
    void Configure(const LauncherIni& ini);
    // Queues the event for every hook that wants it; never waits.
    void Notify(const LauncherEvent& event, const std::string& serverName);
    // The disks' free space, at most once a minute.
    std::vector<LauncherEvent> CheckDisks(std::chrono::steady_clock::time_point now,
                                          const std::vector<DiskWatch::Folder>& folders);

    // `ctl notify-test`: one test message to each hook at once, each bounded; a line per hook that begins
    // with its name.
    struct TestResult
    {
        std::string m_Name;
        bool m_Ok = false;
        std::string m_Text; // "NAME (host): sent, answered 204"
    };
    std::vector<TestResult> SendTest(const std::string& serverName, nrv::Timestamp now) const;

    // The end: queued messages get the stop bound, the rest is counted in the log.
    uint32_t Stop();

    const std::vector<HookSettings>& GetHooks() const { return m_Hooks; }
    bool IsSending() const { return m_Sender != nullptr; }
    const HookSender* GetSender() const { return m_Sender.get(); }
    DiskWatch& GetDiskWatch() { return m_Disks; }

private:
    Options m_Options;
    std::vector<HookSettings> m_Hooks;
    std::unique_ptr<HookSender> m_Sender;
    DiskWatch m_Disks;
};
