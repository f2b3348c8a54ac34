/*
 * Tests process enumeration and the per-process facts read from Linux /proc: image paths, stat
 * fields, times, memory counters, mapped files and the last created pid, and also closing a
 * process with SIGTERM. Live checks start renamed copies of sleep through ChildProcess, so a
 * process with a known path exists while the test runs. The pure parsing functions are fed fixed
 * text to cover odd names, missing fields and malformed input. EnumerateProcesses and
 * EnumerateProcessesAfter pass each pid with its image path to a callback that returns false to
 * stop the walk.
 */
#include <algorithm>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "os/Process.h"
#include "os/ProcessDetails.h"
#include "os/Spawn.h"

namespace
{

// Returns the pid of the first process whose image path equals wanted, or 0 when none does; on a
// match the callback returns false to end the walk early.
uint32_t FindByPath(const std::string& wanted)
{
    uint32_t found = 0;
    os::EnumerateProcesses(
        [&](uint32_t pid, const std::string& path)
        {
            if (path != wanted)
                return true;
            found = pid;
            return false;
        });
    return found;
}

// A copy of sleep running at the given path for as long as the test needs it.
struct RunningCopy
{
    // When copying sleep fails, no child is started; the tests assert a nonzero Pid() before
    // relying on it.
    explicit RunningCopy(const std::string& path)
    {
        if (ostest::CopySleep(path))
            m_Child = os::ChildProcess::Start({path, "30"});
    }
    // Kills the child when the test ends, so a failing assertion does not leave a 30-second sleep
    // behind.
    ~RunningCopy() { m_Child.Kill(); }
    uint32_t Pid() const { return m_Child.GetPid(); }
    os::ChildProcess m_Child;
};

TEST(EnumerateProcesses, FindsAChildByTheFullPathOfItsImage)
{
    ostest::TempFolder folder;
    // A blank in the folder name checks that paths are not cut at blanks.
    RunningCopy server(folder / "Copy Folder/VorlundSandboxServer");
    ASSERT_NE(server.Pid(), 0u);
    EXPECT_EQ(FindByPath(folder / "Copy Folder/VorlundSandboxServer"), server.Pid());
    EXPECT_EQ(os::GetProcessImagePath(server.Pid()), folder / "Copy Folder/VorlundSandboxServer");
}

TEST(EnumerateProcesses, StripsTheDeletedMarkOnlyFromImagesThatAreGone)
{
    ostest::TempFolder folder;
    // A file may really be named so; only an unlinked image loses the suffix.
    RunningCopy named(folder / "tool (deleted)");
    RunningCopy removed(folder / "server");
    ASSERT_NE(named.Pid(), 0u);
    ASSERT_NE(removed.Pid(), 0u);
    // With its image unlinked, the kernel reports the running process's path with a " (deleted)"
    // mark, which must be removed for this process but not for the one whose real name ends so.
    ASSERT_EQ(unlink((folder / "server").c_str()), 0);
    EXPECT_EQ(os::GetProcessImagePath(named.Pid()), folder / "tool (deleted)");
    EXPECT_EQ(os::GetProcessImagePath(removed.Pid()), folder / "server");
    // Enumeration reports the same cleaned path, so the process is still found by it.
    EXPECT_EQ(FindByPath(folder / "server"), removed.Pid());
}

TEST(EnumerateProcesses, ListsEveryProcessOnceAndStopsWhenAsked)
{
    std::vector<uint32_t> pids;
    bool sawSelf = false;
    ASSERT_TRUE(os::EnumerateProcesses(
        [&](uint32_t pid, const std::string& path)
        {
            pids.push_back(pid);
            // Only a path starting with / counts, so this process's own entry must carry a full
            // path.
            if (pid == static_cast<uint32_t>(getpid()))
                sawSelf = !path.empty() && path[0] == '/';
            return true;
        }));
    EXPECT_TRUE(sawSelf);
    std::sort(pids.begin(), pids.end());
    // After sorting, any equal neighbours would be a pid listed twice.
    EXPECT_EQ(std::adjacent_find(pids.begin(), pids.end()), pids.end());

    int calls = 0;
    // The callback returns true on the first call and false on the second, so exactly two calls
    // show the walk stops when asked.
    os::EnumerateProcesses([&](uint32_t, const std::string&) { return ++calls < 2; });
    EXPECT_EQ(calls, 2);
}

// A walk after an id sees the processes whose ids follow it up to the last one, in the kernel's order, and
// past the largest id starts again from the smallest.
TEST(EnumerateProcesses, AfterAnIdListsOnlyTheIdsUpToTheLast)
{
    ostest::TempFolder folder;
    RunningCopy copies[] = {RunningCopy(folder / "a"), RunningCopy(folder / "b"), RunningCopy(folder / "c")};
    std::vector<uint32_t> ours;
    for (const RunningCopy& copy : copies)
    {
        ASSERT_NE(copy.Pid(), 0u);
        ours.push_back(copy.Pid());
    }
    std::sort(ours.begin(), ours.end());
    // Sorted, so a < b < c whatever order the copies were created in.
    const uint32_t a = ours[0], b = ours[1], c = ours[2];
    // The start id is excluded and the last included: from a up to c sees b and c, from a - 1 up
    // to b sees a and b, and equal ids (b, b) give an empty walk rather than a full circle.
    const struct
    {
        uint32_t m_After;
        uint32_t m_UpTo;
        std::vector<uint32_t> m_Seen; // of ours, in this order
    } cases[] = {
        {a, c, {b, c}},
        {a - 1, b, {a, b}},
        // Wrapped: the ids past the first, then those up to the last.
        {c, a, {a}},
        {b, a, {c, a}},
        {b, b, {}},
    };
    for (const auto& sample : cases)
    {
        SCOPED_TRACE(std::to_string(sample.m_After) + " to " + std::to_string(sample.m_UpTo));
        std::vector<uint32_t> all;
        std::vector<uint32_t> seen;
        const auto note = [&](uint32_t pid, const std::string& path)
        {
            all.push_back(pid);
            if (std::find(ours.begin(), ours.end(), pid) != ours.end())
            {
                seen.push_back(pid);
                // The path handed to the callback must match the one read directly for that pid.
                EXPECT_EQ(path, os::GetProcessImagePath(pid));
            }
            return true;
        };
        ASSERT_TRUE(os::EnumerateProcessesAfter(sample.m_After, sample.m_UpTo, note));
        EXPECT_EQ(seen, sample.m_Seen);
        // A last id below the start means the range wraps, e.g. from b up to a covers the ids
        // above b and then those up to a.
        const bool wrapped = sample.m_UpTo < sample.m_After;
        for (size_t i = 0; i < all.size(); ++i)
        {
            // Every listed id, ours or not, must fall inside the range, on either side of the
            // wrap.
            EXPECT_TRUE(wrapped ? all[i] > sample.m_After || all[i] <= sample.m_UpTo
                                : all[i] > sample.m_After && all[i] <= sample.m_UpTo)
                << all[i];
            // Rising ids, but for the one step back to the start.
            if (i > 0 && !(wrapped && all[i - 1] > sample.m_After && all[i] <= sample.m_UpTo))
                EXPECT_LT(all[i - 1], all[i]);
        }
    }
}

TEST(ProcessFacts, ParseStatLineWithAnAwkwardCommandName)
{
    // The command name may hold blanks and ") ": only the last ')' ends it.
    const std::string line =
        "4242 (we) ird (name) S 1 4242 4242 0 -1 4194560 1500 0 7 0 250 125 0 0 20 0 1 0 "
        "987654 12345678 300 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
    os::ProcStat stat;
    // Counting fields over the whole line, minor faults are the 10th, major faults the 12th, user
    // and system ticks the 14th and 15th, and start ticks the 22nd: 1500, 7, 250, 125 and 987654
    // here.
    ASSERT_TRUE(os::ParseProcStat(line, stat));
    EXPECT_EQ(stat.m_State, 'S');
    EXPECT_EQ(stat.m_MinorFaults, 1500u);
    EXPECT_EQ(stat.m_MajorFaults, 7u);
    EXPECT_EQ(stat.m_UserTicks, 250u);
    EXPECT_EQ(stat.m_SystemTicks, 125u);
    EXPECT_EQ(stat.m_StartTicks, 987654u);

    // Empty text, a name with no closing parenthesis, too few fields, and an x where the minor
    // faults belong are each rejected.
    for (const char* broken : {"", "12 (no end S 1", "12 (x) S 1 2 3", "12 (x) S 1 2 3 4 5 6 x 8 9 10 11 12"})
        EXPECT_FALSE(os::ParseProcStat(broken, stat)) << broken;
}

TEST(ProcessFacts, ParsesTheStatOfARealProcessWithBlanksAndParenthesesInItsName)
{
    ostest::TempFolder folder;
    // The name holds ") " and " (", so the real stat line would mislead a parser that stops at the
    // first ')'.
    RunningCopy odd(folder / "a) b (c");
    ASSERT_NE(odd.Pid(), 0u);
    os::ProcessTimes times;
    EXPECT_TRUE(os::GetProcessTimes(odd.Pid(), times));
    EXPECT_TRUE(os::IsProcessAlive(odd.Pid()));
}

TEST(ProcessFacts, UptimeLiesBetweenOursAndTheMachines)
{
    os::ProcessTimes first, self;
    // Pid 1 started before this process, so its uptime is at least ours, and neither can exceed
    // the time since boot.
    ASSERT_TRUE(os::GetProcessTimes(1, first));
    ASSERT_TRUE(os::GetProcessTimes(static_cast<uint32_t>(getpid()), self));
    EXPECT_GE(first.m_UptimeSeconds, self.m_UptimeSeconds);
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    EXPECT_LE(first.m_UptimeSeconds, static_cast<uint64_t>(boot.tv_sec));
    // Pid 0 must give no times.
    EXPECT_FALSE(os::GetProcessTimes(0, self));
}

TEST(ProcessFacts, ResidentMemoryFollowsTouchedPagesInBytes)
{
    os::ProcessMemory before, after;
    ASSERT_TRUE(os::GetOwnProcessMemory(before));
    // 48 MiB; resident size must grow by at least half of it, 24 MiB.
    constexpr size_t e_Size = 48u << 20;
    std::vector<char> block(e_Size, 1); // written, so resident
    ASSERT_TRUE(os::GetOwnProcessMemory(after));
    EXPECT_GE(after.m_ResidentBytes, before.m_ResidentBytes + e_Size / 2);
    EXPECT_GE(after.m_PeakResidentBytes, after.m_ResidentBytes);
    EXPECT_GE(after.m_VirtualBytes, after.m_ResidentBytes);
    // Private bytes must cover the whole block, and the page fault count must be above zero.
    EXPECT_GE(after.m_PrivateBytes, e_Size);
    EXPECT_GT(after.m_PageFaults, 0u);
    // Reading the last byte keeps the block in use until after the measurement.
    EXPECT_EQ(block[e_Size - 1], 1);
}

TEST(ProcessFacts, StatusTextGivesResidentSetAndItsPeakInBytes)
{
    const char* status =
        "Name:\tVorlundSandbox\nUmask:\t0022\nState:\tS (sleeping)\n"
        "VmPeak:\t 9000000 kB\nVmSize:\t 8800000 kB\nVmHWM:\t 1698693 kB\n"
        "VmRSS:\t 1572864 kB\nVmData:\t 2000000 kB\nVmStk:\t     132 kB\nVmSwap:\t       0 kB\n"
        "Threads:\t64\n";
    os::ProcessMemory memory;
    ASSERT_TRUE(os::ParseProcessStatus(status, memory));
    EXPECT_EQ(memory.m_ResidentBytes, 1572864ull * 1024); // 1.50GB
    EXPECT_EQ(memory.m_PeakResidentBytes, 1698693ull * 1024);
    // Peak resident bytes come from VmHWM and virtual bytes from VmSize, not VmPeak; each value is
    // in kB and multiplied by 1024.
    EXPECT_EQ(memory.m_VirtualBytes, 8800000ull * 1024);
    // Private bytes are VmData plus VmStk: 2000000 + 132 = 2000132 kB.
    EXPECT_EQ(memory.m_PrivateBytes, 2000132ull * 1024);

    // A kernel thread or zombie has no memory lines; a key inside another name or mid-line does not count.
    os::ProcessMemory untouched;
    // A marker value that must survive the failed parses below, showing that failure leaves the
    // output untouched.
    untouched.m_ResidentBytes = 7;
    EXPECT_FALSE(os::ParseProcessStatus("Name:\tkthreadd\nState:\tS (sleeping)\n", untouched));
    EXPECT_FALSE(os::ParseProcessStatus("Name:\tVmRSS: 5 kB\nXVmRSS:\t5 kB\n", untouched));
    // A value that is not a number also fails.
    EXPECT_FALSE(os::ParseProcessStatus("VmRSS:\tlots kB\n", untouched));
    EXPECT_EQ(untouched.m_ResidentBytes, 7u);
    // The last line may end without a line break.
    ASSERT_TRUE(os::ParseProcessStatus("VmRSS:\t12 kB", memory));
    EXPECT_EQ(memory.m_ResidentBytes, 12u * 1024);
    // A line missing from the text leaves its field at zero, although this object held a peak from
    // the earlier parse.
    EXPECT_EQ(memory.m_PeakResidentBytes, 0u);
}

TEST(ProcessFacts, StatusOfThisProcessMatchesTheRealFile)
{
    os::ProcessMemory parsed, read;
    // The parse runs before GetOwnProcessMemory reads its own copy, so the later read's peak is at
    // least as large.
    ASSERT_TRUE(os::ParseProcessStatus(ostest::ReadFile("/proc/self/status"), parsed));
    ASSERT_TRUE(os::GetOwnProcessMemory(read));
    EXPECT_GT(parsed.m_ResidentBytes, 0u);
    EXPECT_GE(parsed.m_PeakResidentBytes, parsed.m_ResidentBytes);
    // Both read the same counters; the peak never shrinks between the two reads.
    EXPECT_LE(parsed.m_PeakResidentBytes, read.m_PeakResidentBytes);
}

TEST(ProcessFacts, NoMemoryForKernelThreadsOrMissingProcesses)
{
    os::ProcessMemory memory;
    EXPECT_FALSE(os::GetProcessMemory(2, memory)); // kthreadd owns no address space
    // Pid 0 must give no memory either.
    EXPECT_FALSE(os::GetProcessMemory(0, memory));
}

// The path is everything after the fifth field, blanks included; anonymous and special mappings have none.
TEST(ProcessFacts, MappedFilesFromTheMapsText)
{
    const char* maps = "55d0c0000000-55d0c0001000 r--p 00000000 08:01 131     /usr/bin/wine64-preloader\n"
                       "7f0000000000-7f0000001000 r-xp 00001000 08:01 99   /srv/game/Vorlund Server.exe\n"
                       "7f0000002000-7f0000003000 rw-p 00000000 00:00 0 \n"
                       "7ffd0000-7ffe0000 rw-p 00000000 00:00 0                          [stack]\n"
                       "7f0000003000-7f0000004000 r--p 00002000 08:01 99   /srv/game/Vorlund Server.exe\n"
                       "7f0000004000-7f0000005000 r--p 00000000 08:01 7 /lib/x (deleted)";
    // The executable mapped twice appears once, in the order first seen; the line with nothing
    // after the inode and the [stack] line give no path, while the (deleted) mark of a file is
    // kept.
    EXPECT_EQ(os::ParseMappedFiles(maps),
              (std::vector<std::string>{"/usr/bin/wine64-preloader", "/srv/game/Vorlund Server.exe",
                                        "/lib/x (deleted)"}));
    // Empty text, blank lines, too few fields, a sixth field f and a lone path with no fields
    // before it each give an empty list.
    for (const char* broken : {"", "\n\n", "7f00-7f01 r--p", "a b c d e", "a b c d e f", "     /x"})
        EXPECT_TRUE(os::ParseMappedFiles(broken).empty()) << broken;
}

TEST(ProcessFacts, LastCreatedPidIsTheLoadAverageLineLastField)
{
    struct Case
    {
        const char* m_Text;
        uint32_t m_Pid;
    };
    // The pid is the fifth blank-separated field, e.g. 27851 in the first text; the line may end
    // without a break. A missing field, an extra sixth one or a negative value gives 0.
    const Case cases[] = {
        {"0.76 1.00 1.52 2/345 27851\n", 27851}, {"0.00 0.00 0.00 1/80 4194304", 4194304},
        {"0.76 1.00 1.52 2/345\n", 0},         // field missing
        {"0.76 1.00 1.52 2/345 27851 9\n", 0}, // not the format this reads
        {"0.76 1.00 1.52 2/345 -5\n", 0},        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(os::ParseLastCreatedPid(c.m_Text), c.m_Pid) << c.m_Text;
}

TEST(ProcessFacts, LastCreatedPidMovesWhenAProcessIsCreated)
{
    const uint32_t before = os::GetLastCreatedPid();
    ASSERT_NE(before, 0u);
    os::ChildProcess child = os::ChildProcess::Start({"/bin/true"});
    ASSERT_NE(child.GetPid(), 0u);
    // Starting /bin/true creates a process, so the value must differ from the one read before.
    EXPECT_NE(os::GetLastCreatedPid(), before);
    int code = -1;
    // Waiting reaps the child instead of leaving it behind.
    EXPECT_TRUE(child.Wait(10000, code));
}

TEST(RequestClose, EndsAProcessWithSigterm)
{
    ostest::TempFolder folder;
    ASSERT_TRUE(ostest::CopySleep(folder / "server"));
    os::ChildProcess child = os::ChildProcess::Start({folder / "server", "30"});
    ASSERT_TRUE(child.IsStarted());
    EXPECT_TRUE(os::RequestClose(child.GetPid()));
    int exitCode = 0;
    ASSERT_TRUE(child.Wait(5000, exitCode));
    // Wait reports a death by signal as 128 plus the signal number, here 128 + 15 = 143.
    EXPECT_EQ(exitCode, 128 + SIGTERM);
}

TEST(RequestClose, RefusesIdsThatWouldSignalGroupsOrNobody)
{
    // 0 is our own process group and 0xFFFFFFFF is -1, every process we may signal.
    for (uint32_t pid : {0u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFEu})
        EXPECT_FALSE(os::RequestClose(pid)) << pid;
}

TEST(RequestClose, DoesNothingToAProcessThisUserMayNotSignal)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ostest::TempFolder folder;
    ASSERT_TRUE(ostest::CopySleep(folder / "server"));
    os::ChildProcess child = os::ChildProcess::Start({folder / "server", "30"});
    ASSERT_TRUE(child.IsStarted());
    pid_t other = fork();
    if (other == 0)
    {
        // As an unprivileged user, the root-owned child may not be signalled.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        // Exit 0 means the request was refused, which the parent checks along with the child still
        // being alive.
        _exit(os::RequestClose(child.GetPid()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(os::IsProcessAlive(child.GetPid()));
    // The child was never closed by the request, so it is killed here.
    child.Kill();
}

} // namespace
