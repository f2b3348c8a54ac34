/*
 * Routes the launcher's events to the configured hooks and keeps the disk watch. Configure builds
 * m_Hooks from the INI file and creates a HookSender only while at least one hook exists. Notify
 * and SendTest both walk that same list, and Notify passes each hook's position in m_Hooks as the
 * index the sender posts by. Stop ends the sender with the stop bound; the destructor ends it with
 * a zero bound.
 */
#include "Notifier.h"

#include <future>

#include "nrv/Log.h"

#include "LauncherIni.h"
#include "LauncherKeys.h"

Notifier::~Notifier()
{
    if (m_Sender)
        m_Sender->Stop(std::chrono::milliseconds(0));
}

void Notifier::Configure(const LauncherIni& ini)
{
    // The value is shifted by 30 to turn gigabytes into bytes: the default 2 becomes 2147483648.
    // The table caps it at 1<<20, and the cast comes before the shift, so the result (at most
    // 2^50) fits in uint64_t.
    m_Disks.SetThreshold(static_cast<uint64_t>(ReadLauncherInteger(ini, "Notifications", "LowDiskGB")) << 30);
    std::vector<HookSettings> hooks = ParseHookSettings(ini);
    // HookSettings compares every field, so equal lists keep the running sender and its queue. Any
    // changed name, address, kind, event set or level rebuilds the sender for all hooks.
    if (hooks == m_Hooks)
        return;
    // The old sender gets a zero bound, so messages queued under the old settings are not waited
    // for.
    if (m_Sender)
        m_Sender->Stop(std::chrono::milliseconds(0));
    m_Sender.reset();
    m_Hooks = std::move(hooks);
    for (const HookSettings& hook : m_Hooks)
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Hook %s: %s messages to %s", hook.m_Name.c_str(),
                GetHookKindName(hook.m_Kind), hook.m_Host.c_str());
    // With no hooks, m_Sender stays null; Notify, Stop and IsSending all read that as nothing to
    // send.
    if (!m_Hooks.empty())
        m_Sender = std::make_unique<HookSender>(m_Hooks, m_Options.m_Limits);
}

void Notifier::Notify(const LauncherEvent& event, const std::string& serverName)
{
    if (!m_Sender)
        return;
    // i is the hook's position in m_Hooks, the list the sender was constructed from, so the index
    // names the same hook on both sides.
    for (size_t i = 0; i < m_Hooks.size(); ++i)
        if (HookWantsEvent(m_Hooks[i], event))
            m_Sender->Post(i, HookMessage{event, serverName, 0});
}

std::vector<LauncherEvent> Notifier::CheckDisks(std::chrono::steady_clock::time_point now,
                                                const std::vector<DiskWatch::Folder>& folders)
{
    return m_Disks.Check(now, folders);
}

std::vector<Notifier::TestResult> Notifier::SendTest(const std::string& serverName, nrv::Timestamp now) const
{
    LauncherEvent event;
    event.m_Type = LauncherEventType::e_LauncherStarted;
    event.m_Text = "A test message from Tovrin: this hook works";
    event.m_Details = {{"test", "true"}};
    event.m_Time = now;
    const HookMessage message{event, serverName, 0};
    // All at once, each within its own bound: a silent receiver costs its bound, not the sum.
    std::vector<std::future<DeliveryAnswer>> answers;
    // Each lambda holds the hook and this by reference. Every future is read with get() below
    // before the function returns, so both outlive the call.
    for (const HookSettings& hook : m_Hooks)
        answers.push_back(
            std::async(std::launch::async, [&hook, body = BuildHookBody(hook.m_Kind, message), this]
                       { return PostHookBody(hook.m_Url, body, m_Options.m_Limits.m_Request); }));
    std::vector<TestResult> results;
    // answers was filled from m_Hooks in order, so answers[i] belongs to m_Hooks[i], and the
    // results come one per hook in file order.
    for (size_t i = 0; i < m_Hooks.size(); ++i)
    {
        const DeliveryAnswer answer = answers[i].get();
        const bool ok = JudgeAnswer(answer).m_Verdict == DeliveryVerdict::e_Sent;
        const HookSettings& hook = m_Hooks[i];
        results.push_back({hook.m_Name, ok,
                           hook.m_Name + " (" + hook.m_Host + "): " + (ok ? "sent, " : "failed, ") +
                               DescribeAnswer(answer)});
    }
    return results;
}

uint32_t Notifier::Stop()
{
    if (!m_Sender)
        return 0;
    // The count of messages still unsent when the bound ran out goes back to the caller.
    const uint32_t unsent = m_Sender->Stop(m_Options.m_StopBound);
    return unsent;
}
