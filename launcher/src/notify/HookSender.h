#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HookBodies.h"
#include "HookDelivery.h"
#include "HookSettings.h"

// Delivers hook messages on a thread of its own, so the supervisor's step never waits on a receiver. Each
// hook has a bounded queue (the oldest message gives way, and the next one says how many did); a failing
// receiver is tried again a few times with growing pauses, a 429 pauses the hook as asked, and a 401, 403
// or 404 disables it for as long as this sender lives.
class HookSender
{
public:
    struct Limits
    {
        size_t m_QueueLength = 32; // per hook
        DeliveryBounds m_Request;
        // Pauses are scaled by this (tests shorten them); 1 in the launcher.
        double m_PauseScale = 1.0;
    };

    HookSender(std::vector<HookSettings> hooks, Limits limits);
    ~HookSender();
    HookSender(const HookSender&) = delete;
    HookSender& operator=(const HookSender&) = delete;

    const std::vector<HookSettings>& GetHooks() const { return m_Hooks; }
    // Queues the message for the hook; never waits.
    void Post(size_t hook, HookMessage message);
    // Delivers what it can within the bound, gives up the rest (a request under way included), ends the
    // thread and logs how many messages were not sent. Returns that count.
    uint32_t Stop(std::chrono::milliseconds bound);

    // Figures for tests: messages given up so far and whether a hook is disabled.
    uint32_t GetUnsentCount() const;
    bool IsDisabled(size_t hook) const;

private:
    using Clock = std::chrono::steady_clock;
    struct Queue
    {
        std::deque<HookMessage> m_Messages;
        uint32_t m_Dropped = 0; // dropped since the last message went out: the next one says so
        uint32_t m_Tries = 0;   // of the message at the front
        Clock::time_point m_PausedUntil{};
        bool m_Disabled = false;
    };

    static uint32_t CountQueued(const Queue& queue);
    void Run();
    // The next hook with a message due, or none; `wake` is when the next pause ends.
    std::optional<size_t> PickDue(Clock::time_point now, Clock::time_point& wake);
    void Settle(size_t hook, const DeliveryAnswer& answer);
    Clock::duration Scaled(std::chrono::milliseconds pause) const;

    const std::vector<HookSettings> m_Hooks;
    const Limits m_Limits;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::vector<Queue> m_Queues;
    size_t m_NextHook = 0;
    bool m_Stopping = false;
    bool m_Finished = false; // the thread has left its loop
    Clock::time_point m_StopDeadline{};
    uint32_t m_Unsent = 0;
    std::atomic<bool> m_Abort{false};
    std::thread m_Thread;
};
