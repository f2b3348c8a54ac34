// A stand-in for the game's version library, in one of four behaviours chosen at build time.
#include <unistd.h>

#include "os/VersionLibrary.h"

namespace
{
const os::DebugVersionPair s_Pairs[] = {
    {"Revision", "0"},                                // replaced by the later entry of the same key
    {"Snapshot", "2024-05-01"}, {nullptr, "ignored"}, // entries without key or value are skipped
    {"Branch", nullptr},        {"Revision", "41273"},
};
} // namespace

extern "C" __attribute__((visibility("default"))) int
GetDebugVersionInformation(const os::DebugVersionPair** pairs)
{
#if defined(FIXTURE_CRASH)
    volatile int* nowhere = nullptr;
    *nowhere = 1;
#elif defined(FIXTURE_HANG)
    for (;;)
        pause();
#endif
    *pairs = s_Pairs;
    return sizeof(s_Pairs) / sizeof(s_Pairs[0]);
}

#if !defined(FIXTURE_NOFREE)
extern "C" __attribute__((visibility("default"))) void
FreeDebugVersionInformation(const os::DebugVersionPair*)
{
}
#endif
