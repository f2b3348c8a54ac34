/*
 * Tests what makes the launcher refuse to start or leave things alone, and how it ends: a server
 * running from another path with the same tail, a server of an installation whose path differs
 * only in letter case, a second launcher on the same base folder, and a base folder or Tovrin.ini
 * that others may write. TestLauncher runs a Tovrin inside the test, whose refusals show as
 * message boxes recorded by its window, while the tests of the built tovrin program check exit
 * codes, signals and the log. Servers are copies of sleep made by InstallSleepServer, and each
 * test kills the servers it starts.
 */
#include <signal.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "ServerFixture.h"
#include "SupervisorTest.h"
#include "TestLauncher.h"
#include "os/Process.h"
#include "os/Spawn.h"

// Runs the shared SupervisorTest suite with the sleep server as its only kind; ServerKindName
// gives the instance its name.
INSTANTIATE_TEST_SUITE_P(Servers, SupervisorTest,
                         ::testing::Values(ServerKind{"SleepServer", &InstallSleepServer}), ServerKindName);

TEST(StartUpTest, ServerRunningFromAnotherFolderMakesStartUpRefuse)
{
    TempFolder base;
    TempFolder elsewhere;
    TestLauncher test(base.Path());
    test.m_Launcher.FixInstallationLayout();
    InstallSleepServer(std::string(test.m_Launcher.m_ServerRoot));

    // The same tail under another prefix: the process search matches it, start-up must not manage it.
    const std::string foreignRoot = elsewhere.Path().string() + test.m_Launcher.m_ServerRoot;
    // m_ServerRoot is appended to the other folder's path, so the foreign server's path ends with
    // the same folders as the launcher's own.
    InstallSleepServer(foreignRoot);
    const os::SpawnResult spawned = os::SpawnDetached(
        {foreignRoot + "VorlundSandbox/Binaries/Win64/VorlundSandboxServer-Win64-Test.exe", "600"});
    ASSERT_TRUE(spawned.m_Ok);

    // Waits up to 50 rounds of 20 ms, about one second, until the search for the launcher's own
    // server path finds the foreign server, so Start does not run before it is visible.
    bool started = true;
    for (int i = 0; i < 50 && started; ++i)
    {
        started = test.m_Launcher.FindProcessByPath(test.m_Launcher.m_ServerBinaryExe, nullptr) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Start fails and shows one box, a warning rather than an error.
    EXPECT_FALSE(test.Start());
    const auto& boxes = test.m_Window.GetMessageBoxes().GetHistory();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].m_Text.find("A dedicated server is running from an unexpected location."),
              std::string::npos);
    EXPECT_EQ(boxes[0].m_Type, MB_ICONWARNING);
    kill(static_cast<pid_t>(test.m_Launcher.m_ServerPid), SIGKILL);
}

// On this file system /x/Srv and /x/srv are two installations: the server of the one is neither managed nor
// refused by the launcher of the other.
TEST(StartUpTest, ServerOfAnInstallationDifferingOnlyInLetterCaseIsLeftAlone)
{
    TempFolder top;
    TestLauncher other(top.Path() / "Srv");
    other.m_Launcher.FixInstallationLayout();
    InstallSleepServer(std::string(other.m_Launcher.m_ServerRoot));
    const os::SpawnResult spawned = os::SpawnDetached({other.m_Launcher.m_ServerBinaryExe, "600"});
    ASSERT_TRUE(spawned.m_Ok);
    bool running = false;
    // Waits up to 100 rounds of 20 ms until the process search sees the other installation's
    // server, so the second launcher's start cannot miss it by timing.
    for (int i = 0; i < 100 && !running; ++i)
    {
        running = other.m_Launcher.FindProcessByPath(other.m_Launcher.m_ServerBinaryExe, nullptr) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(running);

    // The same parent folder, with only the letter case of the last folder changed.
    TestLauncher test(top.Path() / "srv");
    test.m_Launcher.FixInstallationLayout();
    InstallSleepServer(std::string(test.m_Launcher.m_ServerRoot));
    EXPECT_TRUE(test.Start());
    // Start succeeds, adopts no server (pid 0) and shows no box.
    EXPECT_EQ(test.m_Launcher.m_ServerPid, 0u);
    EXPECT_TRUE(test.m_Window.GetMessageBoxes().GetHistory().empty());
    // The server is ended through the pid SpawnDetached returned, since this launcher never took
    // it.
    kill(static_cast<pid_t>(spawned.m_Pid), SIGKILL);
}

// Whatever the second launcher's environment (a service or cron job has no runtime folder), it is refused.
TEST(StartUpTest, SecondLauncherOnTheSameBaseFolderExitsWithCodeOne)
{
    TempFolder base;
    TempFolder other;
    TestLauncher first(base.Path());
    ASSERT_TRUE(first.Start());

    const std::string program = std::string(TOVRIN_BIN_DIR) + "/tovrin";
    // The test process's own XDG_RUNTIME_DIR is saved and restored at the end, because setenv and
    // unsetenv change the environment of the whole test process.
    const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime = savedRuntime ? savedRuntime : "";
    // First with no runtime folder at all, then with a fresh one unlike the first launcher's; both
    // runs must be refused all the same.
    for (const std::string& secondRuntime : {std::string(), (other.Path() / "runtime").string()})
    {
        SCOPED_TRACE(secondRuntime);
        if (secondRuntime.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
        {
            std::filesystem::create_directories(secondRuntime);
            setenv("XDG_RUNTIME_DIR", secondRuntime.c_str(), 1);
        }
        const std::string output = (other.Path() / "second.txt").string();
        // Removes the first run's output so the second run's check reads only its own text.
        std::filesystem::remove(output);
        const os::RunResult refused =
            os::RunAndWait({program, "--headless", "-basefolder", base.Path().string()}, 20000, {"", output});
        EXPECT_EQ(refused.m_Outcome, os::RunResult::e_Exited);
        // A refused second launcher exits normally with code 1.
        EXPECT_EQ(refused.m_ExitCode, 1);
        std::ifstream printed(output);
        const std::string text((std::istreambuf_iterator<char>(printed)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("There's already a Tovrin running for this Game Server Installation location."),
                  std::string::npos);
    }
    if (savedRuntime)
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

// A base folder that others may change cannot hold the lock: the box says so and names it as it was given.
// A final symbolic link is refused before the path is resolved.
TEST(StartUpTest, BaseFolderOthersMayChangeIsRefusedByName)
{
    namespace fs = std::filesystem;
    // The link case gives the real folder owner-only rights, so being a link is its only fault;
    // the group case adds set-gid, which does not spare the group-writable folder.
    const struct
    {
        const char* m_Name;
        fs::perms m_Perms;
        bool m_Link;
        std::string m_Why;
    } cases[] = {
        {"open to everyone", fs::perms::all, false, "everyone may write to it"},
        {"open to its group", fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid, false,
         "the members of group " + std::to_string(getegid()) + " may write to it"},
        {"a symbolic link", fs::perms::owner_all, true, "it is a symbolic link"},
    };
    for (const auto& sample : cases)
    {
        SCOPED_TRACE(sample.m_Name);
        TempFolder top;
        const fs::path real = top.Path() / "shared";
        fs::create_directories(real);
        fs::permissions(real, sample.m_Perms);
        // The launcher is given the link's path, not the real folder.
        const fs::path base = sample.m_Link ? top.Path() / "link" : real;
        if (sample.m_Link)
            fs::create_directory_symlink(real, base);
        TestLauncher test(base);
        EXPECT_FALSE(test.Start());
        const auto& boxes = test.m_Window.GetMessageBoxes().GetHistory();
        ASSERT_EQ(boxes.size(), 1u);
        // The box names the folder as given plus a trailing '/', e.g. '<top>/link/' for the link
        // case, not the folder the link resolves to.
        EXPECT_EQ(boxes[0].m_Text, "The folder " + base.string() + "/ cannot hold the instance lock: " +
                                       sample.m_Why + ".\r\nThe program will now quit.");
        EXPECT_EQ(boxes[0].m_Type, MB_ICONERROR);
    }
}

// The launcher's own settings hold hook addresses: a Tovrin.ini that another user could change is refused at
// start, and again by a reload, which keeps the settings read before.
TEST(StartUpTest, LauncherSettingsOthersMayChangeAreRefused)
{
    namespace fs = std::filesystem;
    TempFolder base;
    const std::string ini = (base.Path() / "Tovrin.ini").string();
    // perms::all makes the file writable by everyone, so this Start must fail.
    std::ofstream(ini) << "[Health]\nGraceMinutes=3\n";
    fs::permissions(ini, fs::perms::all);
    {
        // The block ends the refused launcher before the next TestLauncher is made on the same
        // base folder.
        TestLauncher test(base.Path());
        EXPECT_FALSE(test.Start());
        const auto& boxes = test.m_Window.GetMessageBoxes().GetHistory();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].m_Text,
                  "'" + ini +
                      "' is refused because everyone may write to it; the launcher's settings "
                      "hold secrets and must be its user's alone (chmod 600).\r\nThe program "
                      "will now quit.");
    }
    // Owner read and write only, the rights the box asks for, so the next start reads GraceMinutes
    // 3.
    fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write);
    TestLauncher test(base.Path());
    ASSERT_TRUE(test.Start());
    EXPECT_EQ(test.m_Launcher.m_LauncherIni.GetText("Health", "GraceMinutes"), "3");
    // The new value 4 is written while the file is still owner-only; group write is added only
    // afterwards, so the reload that follows must refuse it and keep 3.
    std::ofstream(ini) << "[Health]\nGraceMinutes=4\n";
    fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
    std::string why;
    EXPECT_FALSE(test.m_Launcher.LoadLauncherSettings(&why));
    EXPECT_NE(why.find("may write to it"), std::string::npos) << why;
    EXPECT_EQ(test.m_Launcher.m_LauncherIni.GetText("Health", "GraceMinutes"), "3");
    // Back to owner-only, the same reload reads the new value.
    fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(test.m_Launcher.LoadLauncherSettings(&why));
    EXPECT_EQ(test.m_Launcher.m_LauncherIni.GetText("Health", "GraceMinutes"), "4");
}

TEST(StartUpTest, LaunchersForDifferentBaseFoldersRunSideBySideIgnoreSigintAndEndOnSigterm)
{
    TempFolder base;
    TempFolder other;
    TestLauncher first(base.Path());
    ASSERT_TRUE(first.Start());

    const std::string output = (other.Path() / "second.txt").string();
    // The second launcher uses another base folder, b under the other temporary folder, and its
    // printed text goes to second.txt.
    os::ChildProcess second = os::ChildProcess::Start(
        {std::string(TOVRIN_BIN_DIR) + "/tovrin", "--headless", "-basefolder", (other.Path() / "b").string()},
        {"", output});
    ASSERT_TRUE(second.IsStarted());
    int exitCode = -1;
    // Wait returns false while the program still runs after the given time, here 1.5 seconds, so
    // the first launcher's lock did not refuse it.
    EXPECT_FALSE(second.Wait(1500, exitCode)) << "the second launcher must keep running";
    kill(static_cast<pid_t>(second.GetPid()), SIGINT);
    // SIGINT must not end it within half a second.
    EXPECT_FALSE(second.Wait(500, exitCode)) << "SIGINT only logs";
    kill(static_cast<pid_t>(second.GetPid()), SIGTERM);
    // SIGTERM must end it within 10 seconds with exit code 0.
    ASSERT_TRUE(second.Wait(10000, exitCode));
    EXPECT_EQ(exitCode, 0);

    // The log keeps its last lines: the interrupt and the stop.
    std::string log;
    // All files in b's Logs folder are joined, so the lines are found whichever file holds them.
    for (const auto& entry : std::filesystem::directory_iterator(other.Path() / "b/Logs"))
    {
        std::ifstream file(entry.path());
        log.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // Log lines end with a carriage return and line feed, and both are part of the match.
    EXPECT_NE(log.find("IMPORTANT: Tovrin - Tovrin shutdown initiated\r\n"), std::string::npos);
    EXPECT_NE(log.find("IMPORTANT: Tovrin - Tovrin Stopped\r\n"), std::string::npos);
}

// SteamCMD's wrapper is a script: its process shows the shell as image, and is still found by the script's
// path.
TEST(ProcessSearchTest, ScriptIsFoundByItsOwnPath)
{
    TempFolder folder;
    const std::string script = (folder.Path() / "steamcmd.exe").string();
    std::ofstream(script) << "#!/bin/sh\nsleep 30\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    os::ChildProcess child = os::ChildProcess::Start({script});
    ASSERT_TRUE(child.IsStarted());

    TestLauncher test(folder.Path());
    String found;
    uint32_t pid = 0;
    // The child may not yet have started the shell when the search first runs, so it is tried for
    // up to 100 rounds of 20 ms.
    for (int i = 0; i < 100 && pid == 0; ++i)
    {
        pid = test.m_Launcher.FindProcessByPath(script, &found);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(pid, child.GetPid());
    // found receives the path that matched, the script's own and not the shell's image.
    EXPECT_EQ(found, script);
    child.Kill();
}

// Closing asks first; only Yes ends the process, with exit code 0, from the window or from the menu.
TEST(CloseSequenceTest, OnlyYesEndsTheLauncher)
{
    TempFolder base;
    TestLauncher test(base.Path());
    ASSERT_TRUE(test.Start());
    // The queued answer is given to the next box; No leaves the window open and m_ExitCode at -1,
    // meaning the launcher has not ended.
    test.m_Window.GetMessageBoxes().QueueAnswer(IDNO);
    test.m_Window.RequestClose();
    EXPECT_EQ(test.m_ExitCode, -1);
    EXPECT_FALSE(test.m_Window.IsClosed());

    // Yes, given through the menu's exit item, ends the launcher with exit code 0.
    test.m_Window.GetMessageBoxes().QueueAnswer(IDYES);
    test.m_Window.ChooseMenuItem(IDM_EXIT);
    EXPECT_EQ(test.m_ExitCode, 0);
    const auto& boxes = test.m_Window.GetMessageBoxes().GetHistory();
    // One box per close request; only the second's text and type are checked.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].m_Text, "Are you sure you want to close the Tovrin?");
    EXPECT_EQ(boxes[1].m_Type, MB_ICONQUESTION | MB_YESNO);
}
