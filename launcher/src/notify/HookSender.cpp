/*
 * Runs one background thread that drains a queue per hook. Every shared field is guarded by
 * m_Mutex, and m_Wake wakes both the thread and Stop. Post appends under the lock. Run picks a due
 * hook round-robin, builds the body under the lock, releases the lock for the network call, and
 * takes it again for Settle, which pops, pauses, gives up or disables. Stop sets a deadline, waits
 * for Run to leave its loop, sets m_Abort to cut a request still under way, joins, and counts
 * whatever is left as unsent.
 */
#include "HookSender.h"

#include <algorithm>

#include "nrv/Log.h"
#include "nrv/Thread.h"

HookSender::HookSender(std::vector<HookSettings> hooks, Limits limits)
    : m_Hooks(std::move(hooks)), m_Limits(limits), m_Queues(m_Hooks.size())
{
    m_Thread = std::thread(
        [this]
        {
            nrv::SetCurrentThreadName("Hook Sender Thread");
            Run();
        });
}

HookSender::~HookSender()
{
    // A zero bound means Run leaves at its next check, and a request under way is cut after about
    // 100 ms. A second call returns at once, since the thread is no longer joinable.
    Stop(std::chrono::milliseconds(0));
}

void HookSender::Post(size_t hook, HookMessage message)
{
    {
        std::lock_guard lock(m_Mutex);
        // While Stop runs, or after it has cleared the queues, a message is ignored and not
        // counted.
        if (hook >= m_Queues.size() || m_Stopping)
            return;
        Queue& queue = m_Queues[hook];
        if (queue.m_Disabled)
        {
            // A disabled hook counts the message as unsent at once.
            ++m_Unsent;
            return;
        }
        // The front may be under way (its tries count); the oldest one behind it gives way.
        if (queue.m_Messages.size() >= std::max<size_t>(m_Limits.m_QueueLength, 2))
        {
            // Example with a length of 32: the 33rd message removes the one at index 1 and adds 1,
            // plus whatever that message carried, to m_Dropped. The bound is at least 2, so there
            // is a message behind the front to remove and index 0 is not taken.
            const size_t oldest = queue.m_Messages.size() > 1 ? 1 : 0;
            queue.m_Dropped += 1 + queue.m_Messages[oldest].m_Dropped;
            queue.m_Messages.erase(queue.m_Messages.begin() + static_cast<std::ptrdiff_t>(oldest));
        }
        queue.m_Messages.push_back(std::move(message));
    }
    m_Wake.notify_all();
}

uint32_t HookSender::Stop(std::chrono::milliseconds bound)
{
    {
        std::lock_guard lock(m_Mutex);
        if (!m_Thread.joinable())
            return m_Unsent;
        m_Stopping = true;
        m_StopDeadline = Clock::now() + bound;
    }
    m_Wake.notify_all();
    {
        // The thread ends by itself when all went out; a request under way is cut at the deadline.
        std::unique_lock lock(m_Mutex);
        // Waits up to 100 ms past the deadline for Run to finish on its own.
        m_Wake.wait_until(lock, m_StopDeadline + std::chrono::milliseconds(100),
                          [this] { return m_Finished; });
    }
    // Set only after the wait, so requests that finish within the bound are not cut.
    m_Abort = true;
    m_Thread.join();
    uint32_t unsent = 0;
    {
        std::lock_guard lock(m_Mutex);
        // Whatever is still queued, with the drop counts it carries, is added to the unsent total.
        // Once the queues are cleared, Post finds no queue and returns.
        for (Queue& queue : m_Queues)
            m_Unsent += CountQueued(queue);
        m_Queues.clear();
        unsent = m_Unsent;
    }
    if (unsent > 0)
        NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "%u hook message%s could not be sent", unsent,
                unsent == 1 ? "" : "s");
    return unsent;
}

uint32_t HookSender::GetUnsentCount() const
{
    std::lock_guard lock(m_Mutex);
    return m_Unsent;
}

bool HookSender::IsDisabled(size_t hook) const
{
    std::lock_guard lock(m_Mutex);
    return hook < m_Queues.size() && m_Queues[hook].m_Disabled;
}

// The messages in the queue and those it dropped on their way.
uint32_t HookSender::CountQueued(const Queue& queue)
{
    uint32_t count = queue.m_Dropped;
    for (const HookMessage& message : queue.m_Messages)
        count += 1 + message.m_Dropped;
    return count;
}

HookSender::Clock::duration HookSender::Scaled(std::chrono::milliseconds pause) const
{
    // Example: a scale of 0.01 turns a 2,000 ms pause into 20 ms.
    return std::chrono::duration_cast<Clock::duration>(pause * m_Limits.m_PauseScale);
}

std::optional<size_t> HookSender::PickDue(Clock::time_point now, Clock::time_point& wake)
{
    wake = Clock::time_point::max();
    for (size_t step = 0; step < m_Queues.size(); ++step)
    {
        // Starting after the hook served last keeps one busy hook from holding back the others.
        const size_t hook = (m_NextHook + step) % m_Queues.size();
        const Queue& queue = m_Queues[hook];
        if (queue.m_Disabled || queue.m_Messages.empty())
            continue;
        // A queue that was never paused holds the clock's epoch here, so it is due at once.
        if (queue.m_PausedUntil <= now)
        {
            m_NextHook = (hook + 1) % m_Queues.size();
            return hook;
        }
        wake = std::min(wake, queue.m_PausedUntil);
    }
    return std::nullopt;
}

void HookSender::Run()
{
    std::unique_lock lock(m_Mutex);
    for (;;)
    {
        const Clock::time_point now = Clock::now();
        Clock::time_point wake;
        const std::optional<size_t> due = PickDue(now, wake);
        // At the end, what can still go out within the bound does; the rest is counted by Stop.
        if (m_Stopping && (now >= m_StopDeadline || (!due && wake == Clock::time_point::max())))
            break;
        // A stopping sender waits no later than the deadline. An idle one with no pauses waits
        // until Post or Stop notifies it.
        if (!due)
        {
            if (m_Stopping)
                m_Wake.wait_until(lock, std::min(wake, m_StopDeadline));
            else if (wake == Clock::time_point::max())
                m_Wake.wait(lock);
            else
                m_Wake.wait_until(lock, wake);
            continue;
        }
        const HookSettings& hook = m_Hooks[*due];
        Queue& queue = m_Queues[*due];
        HookMessage& front = queue.m_Messages.front();
        // Dropped counts move onto the message about to go, so its body reports them and they are
        // not counted twice.
        if (queue.m_Dropped > 0)
            front.m_Dropped += std::exchange(queue.m_Dropped, 0);
        const std::string body = BuildHookBody(hook.m_Kind, front);
        // The lock is released for the request, so Post never waits on a receiver. The front stays
        // in place meanwhile, because Post removes from index 1.
        lock.unlock();
        const DeliveryAnswer answer = PostHookBody(hook.m_Url, body, m_Limits.m_Request, &m_Abort);
        lock.lock();
        Settle(*due, answer);
    }
    m_Finished = true;
    lock.unlock();
    m_Wake.notify_all();
}

// Called with the lock held, for the message at the front of the hook's queue.
void HookSender::Settle(size_t index, const DeliveryAnswer& answer)
{
    const HookSettings& hook = m_Hooks[index];
    Queue& queue = m_Queues[index];
    if (queue.m_Messages.empty())
        return;
    const DeliveryStep step = JudgeAnswer(answer);
    const std::string what = DescribeAnswer(answer);
    const char* name = hook.m_Name.c_str();
    const char* host = hook.m_Host.c_str();
    const auto giveUp = [&](const char* why)
    {
        NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "Hook %s (%s) %s: a message was not sent (%s)", name, host,
                what.c_str(), why);
        // Counts the message and every drop it carries.
        m_Unsent += 1 + queue.m_Messages.front().m_Dropped;
        queue.m_Messages.pop_front();
        queue.m_Tries = 0;
    };
    switch (step.m_Verdict)
    {
    case DeliveryVerdict::e_Sent:
        queue.m_Messages.pop_front();
        queue.m_Tries = 0;
        return;
    case DeliveryVerdict::e_Drop:
        giveUp("the receiver refused it");
        return;
    case DeliveryVerdict::e_Disable:
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Hook %s (%s) %s: it is disabled until its settings change",
                name, host, what.c_str());
        // Every queued message and pending drop counts as unsent, and later Posts to this hook
        // count straight away.
        m_Unsent += CountQueued(queue);
        queue.m_Messages.clear();
        queue.m_Dropped = 0;
        queue.m_Disabled = true;
        return;
    }
    case DeliveryVerdict::e_Retry:
    case DeliveryVerdict::e_Pause:
        break;
    }
    // After an abort, the message stays queued for Stop to count and is not retried.
    if (m_Abort.load())
        return;
    // A 429 counts as a try too. Example: failures 1 to 4 pause 2, 4, 8 and 16 s, and the fifth
    // failure gives the message up.
    if (++queue.m_Tries >= c_MaxDeliveryTries)
    {
        giveUp("no more tries");
        return;
    }
    const std::chrono::milliseconds pause =
        step.m_Verdict == DeliveryVerdict::e_Pause ? step.m_Wait : GetRetryPause(queue.m_Tries);
    queue.m_PausedUntil = Clock::now() + Scaled(pause);
    // The pause is logged in whole seconds, rounded up: 1,235 ms is logged as 2 s.
    NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "Hook %s (%s) %s: trying again in %lld s", name, host,
            what.c_str(), static_cast<long long>((pause.count() + 999) / 1000));
}
