/*
 * Drives dialog timers with a simulated clock through HeadlessLoop and checks fire order, killing
 * and re-setting, and how TimerTable coalesces late turns. The last test instead runs the dialog's
 * own event loop on the real clock until a stop flag is set. HeadlessWindow supplies both the
 * dialog and its backend. The loop must be built on that same backend, so that advancing time
 * reaches the dialog's timers.
 */
#include <gtest/gtest.h>

#include "SampleDialog.h"
#include "toolbox/HeadlessLoop.h"
#include "toolbox/TimerTable.h"

using namespace nrv;

TEST(HeadlessTimers, FireInTimeOrderAndTheEarlierSetFirstOnATie)
{
    HeadlessWindow window;
    HeadlessLoop loop(window.m_Backend);
    // Twelve callbacks in ten simulated seconds. Each 0 in the list is followed directly by a 1,
    // at the points where both timers come due together.
    EXPECT_EQ(loop.AdvanceMs(10'000), 12u);
    EXPECT_EQ(window.m_Dialog.m_Timers, (std::vector<int32_t>{1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1}));
    EXPECT_EQ(window.m_Backend.GetNowMs(), 10'000u);
}

TEST(HeadlessTimers, KilledAndRestartedTimers)
{
    HeadlessWindow window;
    HeadlessLoop loop(window.m_Backend);
    loop.AdvanceMs(1500);
    EXPECT_TRUE(window.m_Dialog.KillTimer(IDT_SUPERVISOR));
    EXPECT_FALSE(window.m_Dialog.KillTimer(IDT_SUPERVISOR));
    EXPECT_FALSE(loop.FireTimer(IDT_SUPERVISOR));
    // Setting a timer again starts its period from now.
    EXPECT_TRUE(window.m_Dialog.SetTimer(IDT_REFRESH, 1000));
    // A zero period is refused.
    EXPECT_FALSE(window.m_Dialog.SetTimer(7, 0));
    window.m_Dialog.m_Timers.clear();
    // Nothing fires 999 ms after the re-set, and the refresh timer fires at exactly 1000 ms. So
    // its period counted from this SetTimer call, not from its first setting; the killed
    // supervisor adds nothing.
    EXPECT_EQ(loop.AdvanceMs(999), 0u);
    EXPECT_EQ(loop.AdvanceMs(1), 1u);
    // FireTimer runs a live timer's callback at once, which adds the second 0.
    EXPECT_TRUE(loop.FireTimer(IDT_REFRESH));
    EXPECT_EQ(window.m_Dialog.m_Timers, (std::vector<int32_t>{0, 0}));
}

TEST(TimerTable, LateCallerGetsOneTurnWhenCoalescing)
{
    TimerTable timers;
    timers.Set(1, 1000, 0);
    // Set with period 1000 from time 0, the timer is due at 1000, 2000 and 3000 by time 3500.
    // Coalescing gives it one turn, and the next due time counts from 3500, so it is 4500 rather
    // than 4000.
    EXPECT_EQ(timers.TakeDue(3500, true), 1);
    EXPECT_EQ(timers.TakeDue(3500, true), std::nullopt);
    EXPECT_EQ(timers.GetNextDue(), 4500u);

    TimerTable stepped;
    stepped.Set(1, 1000, 0);
    int turns = 0;
    while (stepped.TakeDue(3500, false))
        ++turns;
    // Without coalescing, each missed period is its own turn: 1000, 2000 and 3000.
    EXPECT_EQ(turns, 3);
}

namespace
{

// Stops its loop after three supervisor ticks; the refresh timer stops it in any case.
class StoppingDialog : public SampleDialog
{
public:
    void OnCreate() override
    {
        // With a 2 ms period, three supervisor ticks arrive long before the 5000 ms refresh timer.
        SetTimer(IDT_SUPERVISOR, 2);
        SetTimer(IDT_REFRESH, 5000);
    }
    void OnTimer(int32_t timerId) override
    {
        m_Timers.push_back(timerId);
        if (timerId == IDT_REFRESH || m_Timers.size() == 3)
            m_Stop = true;
    }
    // Passed to RunEventLoop below as its stop flag.
    std::atomic<bool> m_Stop{false};
};

} // namespace

TEST(HeadlessTimers, RealClockLoopRunsUntilTheFlagIsSet)
{
    HeadlessBackend backend;
    StoppingDialog dialog;
    ASSERT_TRUE(dialog.CreateDialogWindow(backend));
    // RunEventLoop returns 0 once the flag has been set.
    EXPECT_EQ(dialog.RunEventLoop(dialog.m_Stop), 0);
    EXPECT_EQ(dialog.m_Timers, (std::vector<int32_t>{1, 1, 1}));
}
