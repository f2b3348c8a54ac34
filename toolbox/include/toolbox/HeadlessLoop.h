#pragma once

#include <atomic>
#include <cstdint>

namespace nrv
{

class HeadlessBackend;

// Drives the timers of a headless window: on the real monotonic clock for a program without a display, or
// stepped by hand in tests.
class HeadlessLoop
{
public:
    explicit HeadlessLoop(HeadlessBackend& backend) : m_Backend(backend) {}

    // Runs until the flag is set or the window has closed, sleeping between due timers. A timer that falls
    // behind fires once, not once per missed period. The flag is looked at after each timer, on Wake, and
    // every second at least.
    void RunUntil(const std::atomic<bool>& stop);
    // Lets a running loop look at its flag now. Safe in a signal handler and from any thread.
    static void Wake();

    // Moves the backend's clock forward, firing every timer turn on the way in time order. Returns the count.
    size_t AdvanceMs(uint64_t ms);
    // Fires one timer now, out of turn; false when it is not set.
    bool FireTimer(int32_t timerId);

private:
    HeadlessBackend& m_Backend;
};

} // namespace nrv
