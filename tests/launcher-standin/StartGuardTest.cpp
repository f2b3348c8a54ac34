// Starts that fail keep failing without a loop: a server that dies at once because its port is taken, and a
// SteamCMD that fails or hangs. The clock is the launcher's injectable one, so pauses of minutes pass at
// once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "StandinLauncherTest.h"
#include "SteamCmd.h"
#include "os/Process.h"

namespace
{
// Bound of the waits on processes, in ticks a tenth of a second apart: generous for a busy machine.
constexpr int c_Ticks = 300;

// Holds a UDP port on loopback for as long as it lives, as another program would.
class PortHolder
{
public:
    explicit PortHolder(int port) : m_Fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(port));
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_Bound = m_Fd >= 0 && bind(m_Fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    ~PortHolder() { Release(); }
    void Release()
    {
        if (m_Fd >= 0)
            close(m_Fd);
        m_Fd = -1;
    }
    bool IsBound() const { return m_Bound; }

private:
    int m_Fd = -1;
    bool m_Bound = false;
};

class StartGuardTest : public StandinLauncherTest
{
protected:
    void SetUp() override
    {
        StandinLauncherTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_Test.m_Launcher.m_Clock = [this] { return m_Now; };
        m_Test.m_Window.GetMessageBoxes().ClearHistory();
    }
    void TearDown() override
    {
        Tovrin& launcher = m_Test.m_Launcher;
        if (uint32_t pid = launcher.FindProcessByPath(launcher.m_SteamCmdExe, nullptr))
            os::ForceEnd(pid);
        StandinLauncherTest::TearDown();
    }

    // The stand-in SteamCMD becomes the launcher's program, with the given knobs; updates are no longer
    // skipped.
    void UseStandinSteamCmd(const std::string& knobs)
    {
        const std::string program = ReadText(std::string(TOVRIN_BIN_DIR) + "/standin-steamcmd");
        m_Program.assign(program.begin(), program.end());
        m_Test.m_Launcher.m_SteamCmdProgram = m_Program;
        WriteText(m_Test.m_Launcher.m_BaseFolder + "standin-steamcmd.conf", knobs);
        m_Test.m_Window.SetChecked(IDC_NO_AUTO_UPDATE, false);
    }

    // Auto-start on, with a stand-in SteamCMD whose every run fails.
    void AutoStartWithFailingSteamCmd()
    {
        UseStandinSteamCmd("fail_code=1\nrun_ms=0\n");
        // Saved and shown alike: a box that differs from the saved value counts as a manual stop.
        m_Test.m_Launcher.m_StartIfNotRunning = true;
        m_Test.m_Launcher.SetChecked(IDC_START_IF_NOT_RUNNING, true);
    }
    size_t SteamCmdRuns() { return Count("Starting SteamCMD with '"); }
    // The start has ended, by the launcher giving it up, and SteamCMD is gone.
    bool StartGivenUp() const
    {
        return !m_Test.m_Launcher.IsStartPending() && m_Test.m_Launcher.m_SteamCmdPid == 0;
    }

    void Advance(uint64_t seconds) { m_Now = m_Now + nrv::TimeSpan::FromSeconds(seconds); }
    // Steps that show that nothing new happens.
    void TickFor(int ticks)
    {
        for (int i = 0; i < ticks; ++i)
        {
            m_Test.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    size_t Count(const std::string& line) { return m_LauncherLog.Count(line); }
    bool StatusStartsWith(const std::string& text) const
    {
        return m_Test.m_Launcher.m_StatusText.starts_with(text);
    }

    nrv::Timestamp m_Now = nrv::Timestamp::Now();
    std::vector<unsigned char> m_Program;
};
} // namespace

TEST_F(StartGuardTest, ServerThatDiesAtOnceIsStartedAgainOnlyAfterGrowingPauses)
{
    Tovrin& launcher = m_Test.m_Launcher;
    PortHolder taken(m_Ports.m_Game);
    ASSERT_TRUE(taken.IsBound());
    // Saved and shown alike: a box that differs from the saved value counts as a manual stop.
    launcher.m_StartIfNotRunning = true;
    launcher.SetChecked(IDC_START_IF_NOT_RUNNING, true);
    const std::string keepsStopping = "The game server keeps stopping right after its start; next try at ";
    const auto starts = [&] { return Count("Starting the game server"); };

    // Three quick exits are started again at once; the fourth begins the pauses.
    ASSERT_TRUE(m_Test.TickUntil([&] { return StatusStartsWith(keepsStopping); }, c_Ticks))
        << launcher.m_StatusText;
    EXPECT_EQ(starts(), 4u);
    size_t expected = 4;
    for (uint64_t pause : {30, 60, 120, 300, 600, 600})
    {
        SCOPED_TRACE(pause);
        Advance(pause - 1);
        TickFor(3);
        EXPECT_EQ(starts(), expected);
        EXPECT_TRUE(StatusStartsWith(keepsStopping)) << launcher.m_StatusText;
        Advance(1);
        ++expected;
        ASSERT_TRUE(m_Test.TickUntil([&] { return starts() == expected && StatusStartsWith(keepsStopping); },
                                     c_Ticks))
            << launcher.m_StatusText;
    }
    // One line per try, with the time of the next one.
    EXPECT_EQ(Count("The game server stopped within a minute of its start"), expected);
    EXPECT_EQ(Count("times in a row): next automatic start at "), expected - 3);
    EXPECT_TRUE(m_Test.m_Window.GetMessageBoxes().GetHistory().empty());

    // The operator's start tries at once; a server that then runs long enough clears the count.
    taken.Release();
    m_Test.m_Window.Click(IDC_START_STOP);
    ASSERT_TRUE(m_Test.TickUntil([&] { return launcher.m_ServerPid != 0; }, c_Ticks));
    EXPECT_EQ(starts(), expected + 1);
    Advance(61);
    m_Test.Tick();
    KillServer(launcher);
    ASSERT_TRUE(m_Test.TickUntil([&] { return starts() == expected + 2; }, c_Ticks));
    EXPECT_EQ(Count("The game server stopped within a minute of its start"), expected);
}

// A start program that cannot be run fails at its launch; auto-start backs off as for a server that dies at
// once instead of launching again every other second.
TEST_F(StartGuardTest, StartProgramThatCannotRunIsTriedAgainOnlyAfterGrowingPauses)
{
    Tovrin& launcher = m_Test.m_Launcher;
    std::filesystem::permissions(std::string(launcher.m_ServerLauncherExe),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    launcher.m_StartIfNotRunning = true;
    launcher.SetChecked(IDC_START_IF_NOT_RUNNING, true);
    const auto failures = [&]
    {
        size_t count = 0;
        for (const auto& box : m_Test.m_Window.GetMessageBoxes().GetHistory())
            count += box.m_Text.starts_with("Failed starting the game server located at ") ? 1 : 0;
        return count;
    };

    ASSERT_TRUE(m_Test.TickUntil(
        [&]
        { return StatusStartsWith("The game server keeps stopping right after its start; next try at "); },
        c_Ticks))
        << launcher.m_StatusText;
    EXPECT_EQ(failures(), 4u);
    Advance(29);
    TickFor(3);
    EXPECT_EQ(failures(), 4u);
    Advance(1);
    EXPECT_TRUE(m_Test.TickUntil([&] { return failures() == 5; }, c_Ticks));
}

// The minute a server must run counts from when it was first seen, not from its launch: a server that shows
// up late (as one under Wine does) and then dies at once is a quick exit.
TEST_F(StartGuardTest, QuickExitCountsFromWhenTheServerWasFirstSeen)
{
    Tovrin& launcher = m_Test.m_Launcher;
    m_Test.m_Window.Click(IDC_START_STOP);
    ASSERT_TRUE(m_Test.TickUntil([&] { return Count("Starting the game server") == 1; }, c_Ticks));
    Advance(61);
    ASSERT_TRUE(m_Test.TickUntil([&] { return launcher.m_ServerPid != 0; }, c_Ticks));
    KillServer(launcher);
    EXPECT_TRUE(m_Test.TickUntil(
        [&] { return Count("The game server stopped within a minute of its start (1 times in a row)") == 1; },
        c_Ticks));
}

TEST_F(StartGuardTest, FailedUpdatesUnderAutoStartAreTriedAFewTimesWithGrowingPauses)
{
    Tovrin& launcher = m_Test.m_Launcher;
    AutoStartWithFailingSteamCmd();
    const auto runs = [&] { return SteamCmdRuns(); };
    const auto failed = [&] { return StartGivenUp(); };

    ASSERT_TRUE(m_Test.TickUntil([&] { return runs() == 1 && failed(); }, c_Ticks));
    size_t expected = 1;
    for (uint64_t pause : {30, 60, 120})
    {
        SCOPED_TRACE(pause);
        TickFor(3);
        EXPECT_EQ(runs(), expected);
        EXPECT_TRUE(StatusStartsWith("SteamCMD failed; next try at ")) << launcher.m_StatusText;
        Advance(pause);
        ++expected;
        ASSERT_TRUE(m_Test.TickUntil([&] { return runs() == expected && failed(); }, c_Ticks));
    }
    EXPECT_TRUE(launcher.m_ManuallyStopped);
    EXPECT_EQ(Count("SteamCMD failed 4 times in a row: no automatic start until the next Start"), 1u);
    Advance(3600);
    TickFor(3);
    EXPECT_EQ(runs(), 4u);
    EXPECT_EQ(launcher.m_StatusText, "Server is not running");

    // One box for the whole series, naming the output of the first failed run.
    const auto& boxes = m_Test.m_Window.GetMessageBoxes().GetHistory();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(
        boxes[0].m_Text.starts_with("SteamCMD ended with exit code 1, so the game server was not started.\r\n"
                                    "SteamCMD's output is in " +
                                    launcher.m_BaseFolder + "Logs/SteamCMD_"))
        << boxes[0].m_Text;
}

// Failed updates count only in a row: a run that succeeds in between starts the count again.
TEST_F(StartGuardTest, ASuccessfulUpdateEndsTheSeriesOfFailures)
{
    Tovrin& launcher = m_Test.m_Launcher;
    AutoStartWithFailingSteamCmd();
    const auto runs = [&] { return SteamCmdRuns(); };
    const auto failed = [&] { return StartGivenUp(); };
    const std::string conf = launcher.m_BaseFolder + "standin-steamcmd.conf";

    ASSERT_TRUE(m_Test.TickUntil([&] { return runs() == 1 && failed(); }, c_Ticks));
    WriteText(conf, "run_ms=0\n");
    Advance(30);
    ASSERT_TRUE(m_Test.TickUntil([&] { return launcher.m_ServerPid != 0; }, c_Ticks));
    EXPECT_EQ(runs(), 2u);

    WriteText(conf, "fail_code=1\nrun_ms=0\n");
    KillServer(launcher);
    ASSERT_TRUE(m_Test.TickUntil([&] { return runs() == 3 && failed(); }, c_Ticks));
    EXPECT_EQ(Count("SteamCMD failed 1 times in a row: next automatic start at "), 2u);
    EXPECT_EQ(Count("SteamCMD failed 2 times in a row"), 0u);
}

TEST_F(StartGuardTest, UpdateThatLeavesNoServerEndsTheStart)
{
    Tovrin& launcher = m_Test.m_Launcher;
    std::filesystem::remove(std::string(launcher.m_ServerBinaryExe));
    UseStandinSteamCmd("install_nothing=1\nrun_ms=0\n");
    m_Test.m_Window.Click(IDC_START_STOP);
    ASSERT_TRUE(
        m_Test.TickUntil([&] { return !launcher.IsStartPending() && launcher.m_SteamCmdPid == 0; }, c_Ticks));
    TickFor(3);
    EXPECT_EQ(Count("Starting SteamCMD with '"), 1u);
    const auto& boxes = m_Test.m_Window.GetMessageBoxes().GetHistory();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].m_Text.starts_with(
        "SteamCMD ended, but the game server is still missing, so the game server was not started.\r\n"))
        << boxes[0].m_Text;
}

// Start/Stop while the start waits for SteamCMD: the start is dropped and SteamCMD asked to close; one that
// ignores the request is killed once the grace has passed.
TEST_F(StartGuardTest, StartStopCancelsAStartThatWaitsForSteamCmd)
{
    Tovrin& launcher = m_Test.m_Launcher;
    const struct
    {
        const char* m_Knobs;
        bool m_IgnoresClose;
    } cases[] = {{"hang=1\n", false}, {"hang=1\nignore_term=1\n", true}};
    for (const auto& sample : cases)
    {
        SCOPED_TRACE(sample.m_Knobs);
        UseStandinSteamCmd(sample.m_Knobs);
        // Runs within the same second share an output file, so this run's first line is one more there.
        const auto firstLines = [&]
        {
            const std::string text = ReadText(launcher.m_SteamCmdRun.m_OutputFile);
            size_t count = 0;
            for (size_t at = text.find("Steam Console Client"); at != std::string::npos;
                 at = text.find("Steam Console Client", at + 1))
                ++count;
            return count;
        };
        const std::string previousFile = launcher.m_SteamCmdRun.m_OutputFile;
        const size_t previousLines = previousFile.empty() ? 0 : firstLines();
        m_Test.m_Window.Click(IDC_START_STOP);
        ASSERT_TRUE(m_Test.TickUntil([&] { return launcher.m_SteamCmdPid != 0; }, c_Ticks));
        // Its first line comes after it has set up its signals.
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                return firstLines() >
                       (launcher.m_SteamCmdRun.m_OutputFile == previousFile ? previousLines : size_t(0));
            }));
        m_Test.Tick();
        EXPECT_EQ(launcher.m_StatusText, "SteamCMD is running updates");
        EXPECT_TRUE(m_Test.m_Window.IsControlEnabled(IDC_START_STOP));
        const uint32_t steamCmd = launcher.m_SteamCmdPid;

        const size_t cancels = Count("The operator cancelled the start of the game server");
        m_Test.m_Window.Click(IDC_START_STOP);
        EXPECT_FALSE(launcher.IsStartPending());
        EXPECT_TRUE(launcher.m_ManuallyStopped);
        EXPECT_EQ(Count("The operator cancelled the start of the game server"), cancels + 1);
        if (sample.m_IgnoresClose)
        {
            TickFor(3);
            EXPECT_TRUE(os::IsProcessAlive(steamCmd));
            Advance(10);
        }
        EXPECT_TRUE(m_Test.TickUntil([&] { return !os::IsProcessAlive(steamCmd); }, c_Ticks));
        TickFor(3);
        EXPECT_EQ(launcher.m_ServerPid, 0u);
        EXPECT_EQ(launcher.m_StatusText, "Server is not running");
    }
    EXPECT_EQ(Count("Ending SteamCMD (process "), 1u);
    EXPECT_EQ(Count("Starting SteamCMD with '"), 2u);
}

// A SteamCMD that floods its output: the output file keeps the first 4 MiB and the note, the log says so once
// (while an endless flood still runs, too), and no supervisor tick is held by the flood.
TEST_F(StartGuardTest, FloodingSteamCmdNeitherFillsTheDiskNorHoldsTheTick)
{
    Tovrin& launcher = m_Test.m_Launcher;
    const std::string note = c_SteamCmdOutputCutNote;
    const uint64_t capped = e_SteamCmdOutputLimit + note.size();
    const char* cutLine = "SteamCMD wrote more than 4 MiB of output; only the first 4 MiB are kept in ";
    double longestTickMs = 0;
    const auto timedTick = [&]
    {
        const auto start = std::chrono::steady_clock::now();
        m_Test.Tick();
        longestTickMs = std::max(
            longestTickMs,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    };
    const auto tickUntil = [&](const std::function<bool()>& condition)
    {
        for (int i = 0; i < c_Ticks; ++i)
        {
            timedTick();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };

    // 64 MiB, then an update that works: the start goes on.
    UseStandinSteamCmd("flood_bytes=67108864\nrun_ms=0\n");
    m_Test.m_Window.Click(IDC_START_STOP);
    ASSERT_TRUE(tickUntil([&] { return Count("SteamCMD ended with exit code 0") == 1; }));
    const std::string first = launcher.m_SteamCmdRun.m_OutputFile;
    EXPECT_EQ(std::filesystem::file_size(first), capped);
    const std::string head = ReadText(first);
    EXPECT_TRUE(head.starts_with("Steam Console Client (stand-in)\n Update state (0x61) downloading"))
        << head.substr(0, 80);
    EXPECT_TRUE(head.ends_with(note));
    EXPECT_EQ(Count(cutLine + first), 1u);
    ASSERT_TRUE(tickUntil([&] { return launcher.m_ServerPid != 0; })) << launcher.m_StatusText;
    KillServer(launcher);
    ASSERT_TRUE(tickUntil([&] { return launcher.m_ServerPid == 0; }));

    // Without end: said while it runs, and the file stays at the cap until the operator cancels.
    UseStandinSteamCmd("flood_bytes=-1\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // output files are named to the second
    m_Test.m_Window.Click(IDC_START_STOP);
    ASSERT_TRUE(tickUntil(
        [&] { return launcher.m_SteamCmdPid != 0 && launcher.m_SteamCmdRun.m_OutputFile != first; }));
    ASSERT_TRUE(tickUntil([&] { return Count(cutLine) == 2; }));
    const std::string second = launcher.m_SteamCmdRun.m_OutputFile;
    for (int i = 0; i < 5; ++i)
    {
        timedTick();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(std::filesystem::file_size(second), capped);
    EXPECT_TRUE(launcher.IsStartPending());
    const uint32_t steamCmd = launcher.m_SteamCmdPid;
    m_Test.m_Window.Click(IDC_START_STOP);
    EXPECT_TRUE(tickUntil([&] { return !os::IsProcessAlive(steamCmd); }));
    EXPECT_EQ(std::filesystem::file_size(second), capped);
    EXPECT_EQ(Count(cutLine), 2u);
    std::printf(
        "[hold] steamcmd flood: longest supervisor tick %.1f ms (bound 1000 ms); output file %llu bytes\n",
        longestTickMs, static_cast<unsigned long long>(capped));
    EXPECT_LT(longestTickMs, 1000.0);
}
