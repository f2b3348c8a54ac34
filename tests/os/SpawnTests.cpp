/*
 * Tests for starting programs in three ways: detached with SpawnDetached, as an owned
 * ChildProcess, and with RunAndWait under a timeout. Each test starts real programs such as sh,
 * yes or a copy of sleep. It then checks the outcome from outside, through waitpid, /proc, session
 * IDs and the output file the program wrote to. The helpers at the top confirm that nothing is
 * left behind: no unreaped child, and no detached process still running when the test ends.
 */
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "os/Process.h"
#include "os/Spawn.h"

namespace
{

// No child of ours is left, neither running nor as a zombie.
bool NoChildrenLeft()
{
    // waitpid on -1 with WNOHANG fails with ECHILD only when this process has no children at all.
    // A running child makes it return 0, and a zombie makes it return that zombie's pid, which
    // also reaps it. Both of those cases give false.
    int status = 0;
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

// Ends a detached process and waits (bounded) until it is gone or only a zombie of its new parent.
void EndDetached(uint32_t pid)
{
    os::RequestClose(pid);
    // The process is not our child, so it cannot be waited for. Its liveness is polled instead,
    // every 5 ms for up to 5000 ms by default.
    EXPECT_TRUE(ostest::WaitUntil([&] { return !os::IsProcessAlive(pid); }));
}

// Takes the number after "PPid:" in /proc/<pid>/status; stoul skips the tab that follows, so
// "PPid:\t1234" gives 1234. It gives 0 when the field is absent, for example when the file could
// not be read.
uint32_t ParentOf(uint32_t pid)
{
    std::string status = ostest::ReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("PPid:");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(status.substr(at + 5)));
}

TEST(SpawnDetached, ProgramOutlivesItsStarterAndLeavesNoZombie)
{
    ostest::TempFolder folder;
    ASSERT_TRUE(ostest::CopySleep(folder / "bin/VorlundSandboxServer"));
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // A stand-in launcher that starts the server and ends at once.
    pid_t launcher = fork();
    if (launcher == 0)
    {
        os::SpawnResult result = os::SpawnDetached({folder / "bin/VorlundSandboxServer", "30"});
        uint32_t pid = result.m_Ok ? result.m_Pid : 0;
        (void)!write(pipeFds[1], &pid, sizeof(pid));
        // _exit skips the atexit handlers and stdio buffers the forked child inherited from the
        // test runner.
        _exit(NoChildrenLeft() ? 0 : 1);
    }
    // With the write end closed here, a launcher that dies before writing makes read return 0 and
    // fail the assertion instead of blocking forever.
    close(pipeFds[1]);
    uint32_t server = 0;
    ASSERT_EQ(read(pipeFds[0], &server, sizeof(server)), static_cast<ssize_t>(sizeof(server)));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(launcher, &status, 0), launcher);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the launcher had a child left";
    ASSERT_NE(server, 0u);

    EXPECT_TRUE(os::IsProcessAlive(server));
    EXPECT_EQ(os::GetProcessImagePath(server), folder / "bin/VorlundSandboxServer");
    // Once the launcher has exited, the server has been re-parented, so its parent can no longer
    // be the launcher.
    EXPECT_NE(ParentOf(server), static_cast<uint32_t>(launcher));
    // getsid(0) is the test's own session; a different value shows the server runs in a session of
    // its own.
    EXPECT_NE(getsid(static_cast<pid_t>(server)), getsid(0));
    EndDetached(server);
}

TEST(SpawnDetached, ReportsProgramsThatCannotBeExecuted)
{
    ostest::TempFolder folder;
    ostest::WriteFile(folder / "notes.txt", "plain text\n");
    ostest::WriteFile(folder / "garbage", "\x01\x02\x03 not a program");
    // The file is executable, so its failure comes from its content (ENOEXEC) and not from
    // permission.
    chmod((folder / "garbage").c_str(), 0755);
    ASSERT_TRUE(ostest::CopySleep(folder / "sleep"));
    struct Case
    {
        std::vector<std::string> argv;
        std::string folder;
        int error;
    };
    // Each case must fail with exactly this errno, a non-empty message and pid 0. The empty argv
    // gives EINVAL, and a bare name with no slash that matches nothing gives ENOENT, as a missing
    // path does.
    const Case cases[] = {
        {{folder / "missing"}, "", ENOENT},
        {{folder / "notes.txt"}, "", EACCES}, // not executable
        {{folder.Path()}, "", EACCES},        // a folder
        {{folder / "garbage"}, "", ENOEXEC},
        {{"no-such-program-in-path"}, "", ENOENT},
        {{folder / "sleep", "1"}, folder / "no-folder", ENOENT},
        {{}, "", EINVAL},
    };
    for (const Case& test : cases)
    {
        // The options are {working folder, output file}; only the folder is set here, and it
        // exists for every case but the "no-folder" one.
        os::SpawnResult result = os::SpawnDetached(test.argv, {test.folder, ""});
        EXPECT_FALSE(result.m_Ok) << result.m_Message;
        EXPECT_EQ(result.m_Error, test.error) << result.m_Message;
        EXPECT_FALSE(result.m_Message.empty());
        EXPECT_EQ(result.m_Pid, 0u);
    }
    // A failed start must not leave a forked child behind, not even as a zombie.
    EXPECT_TRUE(NoChildrenLeft());
}

// sh receives "sh" as $0 and the rest as $1 to $4, so printf writes "a b|$HOME|*||": the empty
// word gives the last bar. read hits end of input at once and "[end]" goes to stderr, which lands
// in the same file after pwd's folder line.
TEST(ChildProcess, GivesWordsVerbatimRunsInTheFolderAndReadsNothing)
{
    ostest::TempFolder folder;
    // $HOME and * must reach the program unexpanded; standard input is empty.
    os::ChildProcess child =
        os::ChildProcess::Start({"sh", "-c", "pwd; printf '%s|' \"$@\"; read line || echo '[end]' >&2", "sh",
                                 "a b", "$HOME", "*", ""},
                                {folder.Path(), folder / "out.log"});
    ASSERT_TRUE(child.IsStarted()) << child.GetStartResult().m_Message;
    int exitCode = -1;
    ASSERT_TRUE(child.Wait(5000, exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(ostest::ReadFile(folder / "out.log"), folder.Path() + "\na b|$HOME|*||[end]\n");
}

TEST(ChildProcess, NeitherLeakedDescriptorsNorIgnoredSignalsReachTheProgram)
{
    ostest::TempFolder folder;
    // A descriptor opened without close-on-exec, as a careless library might leave one.
    int leaked = dup2(open("/dev/null", O_RDONLY), 57);
    ASSERT_EQ(leaked, 57);
    struct sigaction ignore
    {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &previous);

    // $$ is the shell itself, so the listing shows the shell's own open descriptors, which must
    // not include 57.
    os::ChildProcess lister = os::ChildProcess::Start({"sh", "-c", "ls /proc/$$/fd"}, {"", folder / "fds"});
    ASSERT_TRUE(ostest::CopySleep(folder / "sleep"));
    os::ChildProcess sleeper = os::ChildProcess::Start({folder / "sleep", "30"});
    // The parent's SIGTERM handling and descriptors are restored before any assertion, so a
    // failure here cannot affect later tests.
    sigaction(SIGTERM, &previous, nullptr);
    close(leaked);

    int exitCode = -1;
    ASSERT_TRUE(lister.Wait(5000, exitCode));
    EXPECT_EQ(ostest::ReadFile(folder / "fds").find("57"), std::string::npos)
        << ostest::ReadFile(folder / "fds");
    ASSERT_TRUE(os::RequestClose(sleeper.GetPid()));
    ASSERT_TRUE(sleeper.Wait(5000, exitCode));
    // 128 + SIGTERM means the sleeper died from SIGTERM, so it did not inherit the ignore that was
    // in force when it started.
    EXPECT_EQ(exitCode, 128 + SIGTERM);
}

TEST(ChildProcess, PollNeverBlocksAndReportsTheExitCode)
{
    // read gets end of input straight away because standard input is empty, so the shell exits 7
    // without delay.
    os::ChildProcess child = os::ChildProcess::Start({"sh", "-c", "read never; exit 7"});
    ASSERT_TRUE(child.IsStarted());
    int exitCode = -1;
    ASSERT_TRUE(child.Wait(5000, exitCode));
    EXPECT_EQ(exitCode, 7);
    // After Wait, Poll keeps reporting the stored exit code rather than trying to reap again.
    EXPECT_TRUE(child.Poll(exitCode)); // stays ended
    EXPECT_EQ(exitCode, 7);

    ostest::TempFolder folder;
    ASSERT_TRUE(ostest::CopySleep(folder / "sleep"));
    os::ChildProcess sleeper = os::ChildProcess::Start({folder / "sleep", "30"});
    // The sleeper is still running, so Poll returns false at once instead of blocking.
    EXPECT_FALSE(sleeper.Poll(exitCode));
    sleeper.Kill();
    // Poll is expected true with no wait after Kill, and 128 + SIGKILL shows the death by signal.
    EXPECT_TRUE(sleeper.Poll(exitCode));
    EXPECT_EQ(exitCode, 128 + SIGKILL);
    EXPECT_TRUE(NoChildrenLeft());
}

TEST(ChildProcess, FailsToStartWhatCannotBeExecuted)
{
    os::ChildProcess child = os::ChildProcess::Start({"/nonexistent/startup.sh", "-fast"});
    EXPECT_FALSE(child.IsStarted());
    EXPECT_EQ(child.GetStartResult().m_Error, ENOENT);
    int exitCode = 0;
    // A child that never started is never reported as ended, and exitCode is left unused.
    EXPECT_FALSE(child.Poll(exitCode));
    EXPECT_TRUE(NoChildrenLeft());
}

// With a limit, the file keeps the first bytes and the note and never more; the program's exit status comes
// through the relay unchanged.
TEST(ChildProcess, OutputLimitKeepsTheHeadAndTheNote)
{
    // The limit is 100 000 bytes; 99 999 and exactly 100 000 fit whole. 100 001 keeps 100 000 'x'
    // and then the note. 5 000 000 gives the same file, which shows the cut does not depend on how
    // far the limit is exceeded.
    ostest::TempFolder folder;
    const std::string note = "\n[cut]\n";
    const struct
    {
        int m_Bytes;
        bool m_Cut;
    } cases[] = {{0, false}, {99'999, false}, {100'000, false}, {100'001, true}, {5'000'000, true}};
    int run = 0;
    for (const auto& sample : cases)
    {
        SCOPED_TRACE(sample.m_Bytes);
        os::SpawnOptions options{"", folder / ("out" + std::to_string(++run))};
        options.m_OutputLimit = 100'000;
        options.m_OutputCutNote = note;
        // The byte count is passed as $0; tr turns head's zero bytes into 'x', and "exit 5" checks
        // that the exit status passes through the limiting path.
        os::ChildProcess child = os::ChildProcess::Start(
            {"sh", "-c", "head -c \"$0\" /dev/zero | tr '\\0' x; exit 5", std::to_string(sample.m_Bytes)},
            options);
        ASSERT_TRUE(child.IsStarted()) << child.GetStartResult().m_Message;
        int exitCode = -1;
        ASSERT_TRUE(child.Wait(10000, exitCode));
        EXPECT_EQ(exitCode, 5);
        const std::string kept(static_cast<size_t>(std::min(sample.m_Bytes, 100'000)), 'x');
        EXPECT_EQ(ostest::ReadFile(options.m_OutputFile), sample.m_Cut ? kept + note : kept);
    }
    // With a limit set, a program killed by SIGUSR1 must still be reported as 128 + SIGUSR1.
    os::SpawnOptions options{"", folder / "signalled"};
    options.m_OutputLimit = 10;
    os::ChildProcess child = os::ChildProcess::Start({"sh", "-c", "kill -USR1 $$"}, options);
    int exitCode = -1;
    ASSERT_TRUE(child.Wait(5000, exitCode));
    EXPECT_EQ(exitCode, 128 + SIGUSR1);
    // The same limited options with a missing program still report ENOENT at start.
    EXPECT_EQ(os::ChildProcess::Start({"/nonexistent/steamcmd"}, options).GetStartResult().m_Error, ENOENT);
    EXPECT_TRUE(NoChildrenLeft());
}

// A pseudo-terminal as the output: the program sees a terminal on both streams, its bytes reach the file
// unchanged (no CR added), the limit holds, and neither the program nor the caller keeps the terminal open.
TEST(ChildProcess, PseudoTerminalOutputReachesTheFileUnchanged)
{
    ostest::TempFolder folder;
    os::SpawnOptions options{"", folder / "out"};
    // "tty\n" and "err\n" take 8 of the 64 bytes. That leaves 56 of the 100 'x', after which
    // "[cut]" is appended. No "\r" may appear before either newline.
    options.m_OutputLimit = 64;
    options.m_OutputCutNote = "[cut]";
    options.m_PseudoTerminal = true;
    os::ChildProcess child =
        os::ChildProcess::Start({"sh", "-c",
                                 "test -t 1 && test -t 2 && printf 'tty\\n' && printf 'err\\n' >&2; head -c "
                                 "100 /dev/zero | tr '\\0' x; exit 3"},
                                options);
    ASSERT_TRUE(child.IsStarted()) << child.GetStartResult().m_Message;
    int exitCode = -1;
    ASSERT_TRUE(child.Wait(10000, exitCode));
    EXPECT_EQ(exitCode, 3);
    EXPECT_EQ(ostest::ReadFile(options.m_OutputFile), "tty\nerr\n" + std::string(56, 'x') + "[cut]");

    // Without it, the same program sees no terminal.
    options.m_PseudoTerminal = false;
    options.m_OutputFile = folder / "plain";
    // The child is reassigned by move, and options is reused with the terminal off and a new file.
    child = os::ChildProcess::Start({"sh", "-c", "test -t 1 || printf 'no tty\\n'"}, options);
    ASSERT_TRUE(child.Wait(10000, exitCode));
    EXPECT_EQ(ostest::ReadFile(options.m_OutputFile), "no tty\n");
    EXPECT_TRUE(NoChildrenLeft());
}

// A program that writes without end: the file stops growing at the limit, the relay holds none of the
// caller's descriptors, lets a close request reach the program and ends after it.
TEST(ChildProcess, OutputRelayOfAnEndlessWriterHoldsTheFileAtTheLimit)
{
    ostest::TempFolder folder;
    int leaked = dup2(open("/dev/null", O_RDONLY), 57);
    ASSERT_EQ(leaked, 57);
    os::SpawnOptions options{"", folder / "out"};
    // The limit is 1 << 20 = 1 048 576 bytes, and the 7-byte note makes the final size 1 048 583.
    options.m_OutputLimit = 1 << 20;
    options.m_OutputCutNote = "\n[cut]\n";
    os::ChildProcess child = os::ChildProcess::Start({"yes", "flood"}, options);
    close(leaked);
    ASSERT_TRUE(child.IsStarted()) << child.GetStartResult().m_Message;
    const auto size = [&] { return ostest::ReadFile(options.m_OutputFile).size(); };
    ASSERT_TRUE(ostest::WaitUntil([&] { return size() == (1u << 20) + 7; }, 10000)) << size();
    // The extra 300 ms shows that the file really stopped growing at the limit plus the note, and
    // was not just caught at that size.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(size(), (1u << 20) + 7);
    std::string fds;
    // Lists the open descriptors of the process GetPid names; descriptor 57, open in the test at
    // start, must not be among them.
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(child.GetPid()) + "/fd"))
        fds += entry.path().filename().string() + " ";
    EXPECT_EQ(fds.find("57"), std::string::npos) << fds;
    child.RequestClose();
    int exitCode = -1;
    ASSERT_TRUE(child.Wait(5000, exitCode));
    // 128 + SIGTERM means the close request reached yes itself, and the relay reported its death
    // unchanged.
    EXPECT_EQ(exitCode, 128 + SIGTERM);
    EXPECT_TRUE(NoChildrenLeft());
}

TEST(RunAndWait, KillsAProgramAndWhatItStartedAfterTheTimeout)
{
    ostest::TempFolder folder;
    ASSERT_TRUE(ostest::CopySleep(folder / "sleep"));
    // sh starts the copied sleep in the background, writes its pid to the file "pid" in the
    // working folder and waits. The 300 ms timeout must kill both the shell and that sleep.
    os::RunResult run = os::RunAndWait({"sh", "-c", "\"$0\" 30 & echo $! > pid; wait", folder / "sleep"}, 300,
                                       {folder.Path(), ""});
    EXPECT_EQ(run.m_Outcome, os::RunResult::e_TimedOut);
    // The pid file is polled in case it is read while still empty.
    ASSERT_TRUE(ostest::WaitUntil([&] { return !ostest::ReadFile(folder / "pid").empty(); }));
    const uint32_t background = static_cast<uint32_t>(std::stoul(ostest::ReadFile(folder / "pid")));
    // The background sleep is the shell's child and not ours, so its end can only be observed
    // through IsProcessAlive.
    EXPECT_TRUE(ostest::WaitUntil([&] { return !os::IsProcessAlive(background); }));
    EXPECT_TRUE(NoChildrenLeft());

    run = os::RunAndWait({"sh", "-c", "exit 3"}, 5000);
    EXPECT_EQ(run.m_Outcome, os::RunResult::e_Exited);
    EXPECT_EQ(run.m_ExitCode, 3);
    // A program that cannot be started gives e_NotStarted rather than an exit code.
    EXPECT_EQ(os::RunAndWait({"/nonexistent"}, 5000).m_Outcome, os::RunResult::e_NotStarted);
}

} // namespace
