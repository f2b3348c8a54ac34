// Start at login through the menu: one autostart entry per installation, holding the launcher's own command.
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "WindowLauncher.h"
#include "os/Autostart.h"
#include "os/Spawn.h"

namespace fs = std::filesystem;

namespace
{

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs a tool of the desktop and gives its exit code and output; -1 and a reason when it did not end.
int RunTool(const std::vector<std::string>& argv, std::string& output)
{
    ScratchFolder folder;
    const std::string file = (folder.Path() / "output").string();
    const os::RunResult result = os::RunAndWait(argv, 20000, {"", file});
    output = ReadText(file);
    if (result.m_Outcome != os::RunResult::e_Exited)
    {
        output = argv[0] + " did not run to its end: " + result.m_Message;
        return -1;
    }
    return result.m_ExitCode;
}

// The entry as the desktop's own validator judges it; empty when it passes without a remark.
std::string Validate(const fs::path& entry)
{
    std::string output;
    const int code = RunTool({"/usr/bin/desktop-file-validate", entry.string()}, output);
    return code == 0 && output.empty() ? std::string() : "exit " + std::to_string(code) + ": " + output;
}

class RunAtLogin : public ::testing::Test
{
protected:
    fs::path EntryOf(const Tovrin& launcher) const
    {
        return m_Config.Autostart() / (std::string(launcher.GetRunAtLoginName()) + ".desktop");
    }
    std::vector<fs::path> Entries() const
    {
        std::vector<fs::path> entries;
        std::error_code ignored;
        for (const fs::directory_entry& item : fs::directory_iterator(m_Config.Autostart(), ignored))
            entries.push_back(item.path());
        return entries;
    }

    ConfigHome m_Config;
    ScratchFolder m_Bases;
};

TEST_F(RunAtLogin, TwoInstallationsHaveTwoEntriesAndToggleIndependently)
{
    WindowLauncher first(m_Bases.Path() / "first");
    WindowLauncher second(m_Bases.Path() / "second");
    first.m_Launcher.m_OwnCommandLine = [] {
        return std::vector<std::string>{"/opt/tovrin/tovrin", "-basefolder", "first", "-steamid", "518262"};
    };
    second.m_Launcher.m_OwnCommandLine = [] { return std::vector<std::string>{"/opt/tovrin/tovrin"}; };
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    EXPECT_FALSE(first.m_Window.IsMenuChecked(IDM_RUN_AT_LOGIN));

    // The entry's name is the installation folder's MD5 in upper case.
    const std::string name = first.m_Launcher.GetRunAtLoginName();
    EXPECT_EQ(name, "Tovrin_" + nrv::StringUtils::MD5ToHex(first.m_Launcher.m_ServerRoot, true));
    EXPECT_EQ(name.size(), 7u + 32u);
    EXPECT_EQ(name.find_first_of("abcdef", 7), std::string::npos);

    ASSERT_TRUE(first.m_Window.ChooseMenuItem(IDM_RUN_AT_LOGIN));
    ASSERT_TRUE(second.m_Window.ChooseMenuItem(IDM_RUN_AT_LOGIN));
    EXPECT_TRUE(first.m_Window.IsMenuChecked(IDM_RUN_AT_LOGIN));
    EXPECT_EQ(Entries().size(), 2u);
    EXPECT_NE(EntryOf(first.m_Launcher), EntryOf(second.m_Launcher));
    // The options given on the command line are kept.
    EXPECT_EQ(os::ReadAutostart(name),
              (std::vector<std::string>{"/opt/tovrin/tovrin", "-basefolder", "first", "-steamid", "518262"}));
    EXPECT_EQ(Validate(EntryOf(first.m_Launcher)), "");
    EXPECT_EQ(Validate(EntryOf(second.m_Launcher)), "");

    const std::string secondText = ReadText(EntryOf(second.m_Launcher));
    ASSERT_TRUE(first.m_Window.ChooseMenuItem(IDM_RUN_AT_LOGIN));
    EXPECT_FALSE(first.m_Window.IsMenuChecked(IDM_RUN_AT_LOGIN));
    EXPECT_FALSE(fs::exists(EntryOf(first.m_Launcher)));
    EXPECT_EQ(ReadText(EntryOf(second.m_Launcher)), secondText);
    EXPECT_TRUE(second.m_Launcher.IsRunAtLoginSet());
    EXPECT_TRUE(first.m_Window.GetMessageBoxes().GetHistory().empty());
}

TEST_F(RunAtLogin, TheWindowReadsTheEntryAtCreationAndTheToggleReadsItAgain)
{
    {
        WindowLauncher before(m_Bases.Path() / "base");
        ASSERT_TRUE(before.Start());
        ASSERT_TRUE(before.m_Window.ChooseMenuItem(IDM_RUN_AT_LOGIN));
    }
    WindowLauncher again(m_Bases.Path() / "base");
    ASSERT_TRUE(again.Start());
    EXPECT_TRUE(again.m_Window.IsMenuChecked(IDM_RUN_AT_LOGIN));
    // Removed behind the window's back: the toggle goes by the entry, not by the mark, and writes it again.
    fs::remove(EntryOf(again.m_Launcher));
    ASSERT_TRUE(again.m_Window.ChooseMenuItem(IDM_RUN_AT_LOGIN));
    EXPECT_TRUE(again.m_Window.IsMenuChecked(IDM_RUN_AT_LOGIN));
    EXPECT_TRUE(again.m_Launcher.IsRunAtLoginSet());
    // Without an injected command line the entry holds this process's own, led by its executable's full path.
    EXPECT_EQ(os::ReadAutostart(again.m_Launcher.GetRunAtLoginName()), os::GetOwnCommandLine());
    EXPECT_EQ(Validate(EntryOf(again.m_Launcher)), "");
}

TEST_F(RunAtLogin, AMovedInstallationNoLongerSeesItsEntry)
{
    fs::create_directories(m_Bases.Path() / "old");
    {
        WindowLauncher old(m_Bases.Path() / "old");
        ASSERT_TRUE(old.Start());
        ASSERT_TRUE(old.m_Window.ChooseMenuItem(IDM_RUN_AT_LOGIN));
    }
    fs::rename(m_Bases.Path() / "old", m_Bases.Path() / "moved");
    WindowLauncher moved(m_Bases.Path() / "moved");
    ASSERT_TRUE(moved.Start());
    EXPECT_FALSE(moved.m_Window.IsMenuChecked(IDM_RUN_AT_LOGIN));
    EXPECT_FALSE(moved.m_Launcher.IsRunAtLoginSet());
    EXPECT_EQ(Entries().size(), 1u); // the old entry stays, as nothing knows of it any more
}

TEST_F(RunAtLogin, AFailedWriteIsSilentAndTheMarkShowsTheRequest)
{
    WindowLauncher test(m_Bases.Path() / "base");
    ASSERT_TRUE(test.Start());
    fs::create_directories(m_Config.Folder());
    std::ofstream(m_Config.Autostart()) << "a file where the folder belongs";
    ASSERT_TRUE(test.m_Window.ChooseMenuItem(IDM_RUN_AT_LOGIN));
    EXPECT_TRUE(test.m_Window.IsMenuChecked(IDM_RUN_AT_LOGIN));
    EXPECT_FALSE(test.m_Launcher.IsRunAtLoginSet());
    EXPECT_TRUE(test.m_Window.GetMessageBoxes().GetHistory().empty());
}

// What the desktop itself makes of the entry: GLib's launcher runs it, and a program at an awkward path
// writes down the words it received.
TEST_F(RunAtLogin, TheDesktopRunsExactlyTheLaunchersWords)
{
    const fs::path folder = m_Bases.Path() / "My \"Game\" Servers $HOME \\ `x` it's";
    fs::create_directories(folder);
    const fs::path program = folder / "tovrin launcher";
    const fs::path received = m_Bases.Path() / "received";
    std::ofstream(program) << "#!/bin/sh\nfor word in \"$@\"; do printf '%s\\0' \"$word\"; done > '"
                           << received.string() << ".part'\nmv '" << received.string() << ".part' '"
                           << received.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    const std::vector<std::string> words = {program.string(),
                                            "-basefolder",
                                            (folder / "100% \"base\" $PATH \\n").string() + "/",
                                            "%f",
                                            "50%%",
                                            "",
                                            "tab\there",
                                            "semi;colon|pipe&amp<>*?#~(x)",
                                            "\\\\server\\share"};

    WindowLauncher test(m_Bases.Path() / "base");
    test.m_Launcher.m_OwnCommandLine = [&] { return words; };
    ASSERT_TRUE(test.Start());
    ASSERT_TRUE(test.m_Window.ChooseMenuItem(IDM_RUN_AT_LOGIN));
    const fs::path entry = EntryOf(test.m_Launcher);
    ASSERT_EQ(Validate(entry), "") << ReadText(entry);
    EXPECT_EQ(os::ReadAutostart(test.m_Launcher.GetRunAtLoginName()), words);

    std::string output;
    ASSERT_EQ(RunTool({"/usr/bin/gio", "launch", entry.string()}, output), 0) << output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(received) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string text = ReadText(received);
    std::vector<std::string> got;
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        got.push_back(text.substr(start, end - start));
    EXPECT_EQ(got, std::vector<std::string>(words.begin() + 1, words.end())) << ReadText(entry);
}

// GLib looks the program up before it undoes "%%", so the run above keeps '%' out of the program's own path;
// the entry still holds such a path exactly.
TEST_F(RunAtLogin, AProgramPathWithPercentSignsIsStoredExactly)
{
    const std::vector<std::string> words = {"/opt/100% \"sure\" $5 \\/tovrin", "-basefolder", "/srv/%u/"};
    WindowLauncher test(m_Bases.Path() / "base");
    test.m_Launcher.m_OwnCommandLine = [&] { return words; };
    ASSERT_TRUE(test.Start());
    ASSERT_TRUE(test.m_Window.ChooseMenuItem(IDM_RUN_AT_LOGIN));
    EXPECT_EQ(Validate(EntryOf(test.m_Launcher)), "") << ReadText(EntryOf(test.m_Launcher));
    EXPECT_EQ(os::ReadAutostart(test.m_Launcher.GetRunAtLoginName()), words);
}

} // namespace
