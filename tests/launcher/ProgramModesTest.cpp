// The real program in an environment without a display: every mode without a window runs and maps no widget
// toolkit; the window mode says what to do instead of aborting.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DisplayCheck.h"
#include "ServerFixture.h"
#include "TestLauncher.h"
#include "os/InstanceLock.h"

namespace
{

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string rather
// than an error, which callers rely on when a log, an output file or a /proc entry does not exist
// yet or any more.
std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every log file of a base folder, one after the other; empty while there is none.
std::string ReadLogs(const fs::path& base)
{
    std::string text;
    std::error_code ignored;
    // The error_code overload turns a missing Logs folder into no entries instead of an exception,
    // so this can be polled before the program has made the folder; the files come in whatever
    // order the directory gives.
    for (const auto& entry : fs::directory_iterator(base / "Logs", ignored))
        text += ReadFile(entry.path());
    return text;
}

// Checks the condition before every 20 ms sleep, so a condition that is already true returns true
// at once; with timeoutMs 0 the condition runs exactly once and a false result returns false,
// which Wait(0) uses as a single look.
bool PollUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The program started with exactly the given environment (no DISPLAY unless given), its output in files, or
// its standard output on the descriptor given.
class Program
{
public:
    // The arguments and environment are taken by value because execve wants non-const char
    // pointers; argv and envp point into these copies, and the child gets its own copy of that
    // memory at fork. argv[0] must be a full path, since execve does not search PATH.
    Program(const fs::path& folder, std::vector<std::string> args, std::vector<std::string> env,
            int outputFd = -1)
        : m_Out(folder / "out.txt"), m_Err(folder / "err.txt")
    {
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        // A given descriptor is duplicated so the caller may close its own copy right after
        // construction; either way the constructor closes its descriptor once the child has it.
        const int out = outputFd >= 0 ? dup(outputFd)
                                      : open(m_Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = open(m_Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        m_Pid = fork();
        // Between fork and exec the child only rearranges descriptors; if execve fails, _exit(127)
        // ends it without running the test process's destructors or gtest's exit handling, and
        // Wait then sees exit code 127.
        if (m_Pid == 0)
        {
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            // Standard input is /dev/null, so the program can never block reading the test's
            // terminal.
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        // From here on only the child keeps the output files open.
        close(out);
        close(err);
    }
    // A program that was never reaped, because a test failed early or did not wait, is killed and
    // reaped so no launcher or zombie outlives the test; m_Pid is -1 when fork failed, and then
    // nothing is sent.
    ~Program()
    {
        if (m_Pid > 0 && !m_Status)
        {
            kill(m_Pid, SIGKILL);
            Wait(10000);
        }
    }

    // The wait status once the program has ended within the time.
    std::optional<int> Wait(int timeoutMs = 60000)
    {
        PollUntil(
            [&]
            {
                int status = 0;
                // WNOHANG makes waitpid return 0 while the program still runs. Once reaped,
                // waitpid no longer returns this pid, so m_Status keeps the first status and later
                // calls of Wait return it at once.
                if (waitpid(m_Pid, &status, WNOHANG) == m_Pid)
                    m_Status = status;
                return m_Status.has_value();
            },
            timeoutMs);
        return m_Status;
    }
    // The memory map of the running process, listing every mapped library; it reads empty once the
    // process has been reaped, so tests read it before signalling.
    std::string Maps() const { return ReadFile("/proc/" + std::to_string(m_Pid) + "/maps"); }
    std::string Output() const { return ReadFile(m_Out); }
    std::string Errors() const { return ReadFile(m_Err); }
    // Public so tests can send signals to the program; -1 until fork succeeds.
    pid_t m_Pid = -1;

private:
    fs::path m_Out;
    fs::path m_Err;
    // Empty until waitpid has reaped the program; the destructor uses it to tell whether a kill is
    // still needed.
    std::optional<int> m_Status;
};

// TOVRIN_BIN_DIR is a macro naming the folder of the built program, where the window module
// tovrin-qt.so is looked for as well; window tests skip when the module is absent there.
std::string ProgramPath()
{
    return std::string(TOVRIN_BIN_DIR) + "/tovrin";
}

bool HasWindowModule()
{
    return fs::exists(std::string(TOVRIN_BIN_DIR) + "/tovrin-qt.so");
}

// What a service or an SSH session without X forwarding gives the program: no display of any kind.
std::vector<std::string> DisplaylessEnvironment(const TempFolder& folder)
{
    // Only these variables are passed: no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM, and HOME
    // and XDG_CONFIG_HOME point into the temporary folder, so nothing the program writes there
    // outlives the test.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + folder.Path().string(),
                                    "XDG_CONFIG_HOME=" + (folder.Path() / "config").string()};
    // The sanitizer build's settings still apply to the program.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    return env;
}

// -1 stands both for a program still running at the timeout and for one ended by a signal, so an
// EXPECT against 0 or 1 fails in either case.
int ExitCode(std::optional<int> status)
{
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

} // namespace

TEST(ProgramModes, DisplayCheckFollowsTheToolkitsChoiceOfPlatform)
{
    struct Case
    {
        const char* m_Display;
        const char* m_Wayland;
        const char* m_Platform;
        bool m_Missing;
    };
    // Null and empty values count as unset. A platform list is split at ';', and the display is
    // missing only when no listed platform has what it needs: xcb needs DISPLAY, wayland and
    // wayland-egl need WAYLAND_DISPLAY, offscreen and vnc need neither, and with no platform
    // either display will do. Example: ':0' with 'wayland;xcb' is not missing because xcb finds
    // DISPLAY, while ';' with nothing set is missing.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, true},
        {"", "", "", true},
        {":0", nullptr, nullptr, false},
        {nullptr, "wayland-0", nullptr, false},
        {nullptr, nullptr, "offscreen", false},
        {nullptr, nullptr, "vnc:size=800x600", false},
        {nullptr, nullptr, "xcb", true},
        {":0", nullptr, "xcb", false},
        {nullptr, "wayland-0", "xcb", true},
        {":0", nullptr, "wayland", true},
        {nullptr, "wayland-1", "wayland-egl", false},
        {":0", nullptr, "wayland;xcb", false},
        {nullptr, nullptr, "xcb:foo;offscreen", false},
        {nullptr, nullptr, ";", true},
    };
    // A failing row is printed with '-' for each unset value, so it can be told apart from the
    // others.
    for (const Case& c : cases)
        EXPECT_EQ(!FindMissingDisplay(c.m_Display, c.m_Wayland, c.m_Platform).empty(), c.m_Missing)
            << (c.m_Display ? c.m_Display : "-") << " " << (c.m_Wayland ? c.m_Wayland : "-") << " "
            << (c.m_Platform ? c.m_Platform : "-");
}

TEST(ProgramModes, HeadlessRunsWithoutADisplayAndMapsNoWidgetToolkit)
{
    TempFolder folder;
    Program program(folder.Path(),
                    {ProgramPath(), "--headless", "-basefolder", (folder.Path() / "base").string()},
                    DisplaylessEnvironment(folder));
    // The fresh base folder holds no server, and output reporting something that could not be
    // located shows the program got that far without any display.
    ASSERT_TRUE(PollUntil([&] { return program.Output().find("could not be located") != std::string::npos; }))
        << program.Output() << program.Errors();
    // The map is read while the program still runs; neither a Qt library nor the window module may
    // appear in it.
    const std::string maps = program.Maps();
    EXPECT_EQ(maps.find("libQt"), std::string::npos);
    EXPECT_EQ(maps.find("tovrin-qt"), std::string::npos);
    // SIGTERM must end the headless program with exit code 0.
    kill(program.m_Pid, SIGTERM);
    EXPECT_EQ(ExitCode(program.Wait()), 0) << program.Errors();
}

// `tovrin --headless | head -n1`, or an SSH session that has closed: the reader of standard output is gone
// before the first status line. The launcher loses its lines, not its life, and ends normally on SIGTERM.
TEST(ProgramModes, HeadlessOutlivesTheReaderOfItsOutput)
{
    TempFolder folder;
    const fs::path base = folder.Path() / "base";
    int pipeFds[2];
    // The read end is closed at once, so every write the program makes to standard output meets a
    // pipe without a reader; by default such a write raises SIGPIPE, which would kill the program.
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    close(pipeFds[0]);
    Program program(folder.Path(), {ProgramPath(), "--headless", "-basefolder", base.string()},
                    DisplaylessEnvironment(folder), pipeFds[1]);
    // After this close only the program holds the write end.
    close(pipeFds[1]);
    const auto log = [&] { return ReadLogs(base); };
    std::optional<int> ended;
    // Wait(0) takes one look per round; the loop stops when the program has ended or when its log
    // reports the failed write, for up to the default 20 seconds.
    ASSERT_TRUE(PollUntil(
        [&]
        {
            ended = program.Wait(0);
            return ended || log().find("Standard output cannot be written") != std::string::npos;
        }));
    // Ending before the log line counts as failure; the message names the signal, or 0 when the
    // program exited normally.
    ASSERT_FALSE(ended) << "ended by signal " << (WIFSIGNALED(*ended) ? WTERMSIG(*ended) : 0);
    // The socket in the base folder shows the launcher is still up; after the stop it must be
    // gone.
    EXPECT_TRUE(fs::exists(base / "Tovrin.sock"));
    kill(program.m_Pid, SIGTERM);
    EXPECT_EQ(ExitCode(program.Wait(20000)), 0) << program.Errors();
    EXPECT_NE(log().find("Tovrin Stopped"), std::string::npos);
    EXPECT_FALSE(fs::exists(base / "Tovrin.sock"));
}

// The diagnostics without a window; no web service is set, so the port test fails at once.
TEST(ProgramModes, NetworkCommandsRunWithoutADisplay)
{
    struct Case
    {
        const char* m_Option;
        int m_ExitCode;
        const char* m_Output;
    };
    // Without a web service the external address is printed as a placeholder and --network-info
    // still exits 0, while --test-ports fails with exit code 1 and its output contains 'game '.
    const Case cases[] = {
        {"--network-info", 0, "External address: ???.???.???.???"},
        {"--test-ports", 1, "game "},
    };
    for (const Case& c : cases)
    {
        TempFolder folder;
        Program program(folder.Path(),
                        {ProgramPath(), c.m_Option, "-basefolder", (folder.Path() / "base").string()},
                        DisplaylessEnvironment(folder));
        // Wait's default 60 seconds bounds each run; a timeout reads as -1.
        EXPECT_EQ(ExitCode(program.Wait()), c.m_ExitCode) << c.m_Option << ": " << program.Errors();
        EXPECT_NE(program.Output().find(c.m_Output), std::string::npos)
            << c.m_Option << ": " << program.Output();
    }
}

TEST(ProgramModes, WindowWithoutADisplayStopsAndNamesHeadless)
{
    if (!HasWindowModule())
        GTEST_SKIP() << "built without the window";
    struct Case
    {
        const char* m_Name;
        std::vector<std::string> m_Extra;
    };
    // Each case leaves the program without a usable display by the rules tested above: empty
    // values count as unset, xcb needs DISPLAY and wayland needs WAYLAND_DISPLAY. Each must exit
    // with 1, name --headless on standard error and not yet have made the base folder.
    const Case cases[] = {
        {"nothing set", {}},
        {"empty values", {"DISPLAY=", "WAYLAND_DISPLAY="}},
        {"X11 platform asked for", {"QT_QPA_PLATFORM=xcb"}},
        {"Wayland platform asked for, only X11 given", {"QT_QPA_PLATFORM=wayland"}},
    };
    for (const Case& c : cases)
    {
        TempFolder folder;
        std::vector<std::string> env = DisplaylessEnvironment(folder);
        // The extra variables are appended to the displayless environment.
        env.insert(env.end(), c.m_Extra.begin(), c.m_Extra.end());
        const fs::path base = folder.Path() / "base";
        Program program(folder.Path(), {ProgramPath(), "-basefolder", base.string()}, env);
        EXPECT_EQ(ExitCode(program.Wait()), 1) << c.m_Name;
        EXPECT_NE(program.Errors().find("--headless"), std::string::npos)
            << c.m_Name << ": " << program.Errors();
        EXPECT_FALSE(fs::exists(base)) << c.m_Name << ": nothing is done before the window opens";
    }
}

TEST(ProgramModes, WindowWithADisplayServerThatIsNotThereStopsAndNamesHeadless)
{
    if (!HasWindowModule())
        GTEST_SKIP() << "built without the window";
    TempFolder folder;
    std::vector<std::string> env = DisplaylessEnvironment(folder);
    // Setting DISPLAY passes the check on the variables, as ':0' does in the table above, so exit
    // code 1 has to come from the failed connection; the number lies in 700 to 899, e.g. pid 12345
    // gives ':845'.
    env.push_back("DISPLAY=:" + std::to_string(700 + getpid() % 200)); // no X server answers there
    Program program(folder.Path(), {ProgramPath(), "-basefolder", (folder.Path() / "base").string()}, env);
    EXPECT_EQ(ExitCode(program.Wait()), 1);
    EXPECT_NE(program.Errors().find("--headless"), std::string::npos) << program.Errors();
}

// The window module is mapped only in the window mode, and SIGTERM (a desktop session that ends) closes the
// window as the close sequence does, without asking.
TEST(ProgramModes, WindowLoadsTheWindowModuleOnlyThenAndEndsOnSigterm)
{
    if (!HasWindowModule())
        GTEST_SKIP() << "built without the window";
    TempFolder folder;
    std::vector<std::string> env = DisplaylessEnvironment(folder);
    // The offscreen platform needs no display, so the window mode can start here.
    env.push_back("QT_QPA_PLATFORM=offscreen");
    Program program(folder.Path(), {ProgramPath(), "-basefolder", (folder.Path() / "base").string()}, env);
    // The widget library is mapped some time after start; the module check follows only once it is
    // there.
    ASSERT_TRUE(PollUntil([&] { return program.Maps().find("libQt6Widgets") != std::string::npos; }))
        << program.Errors();
    EXPECT_NE(program.Maps().find("/tovrin-qt.so"), std::string::npos);
    const auto log = [&] { return ReadLogs(folder.Path() / "base"); };
    // SIGTERM is sent only after the log shows the start, so it reaches the running window and not
    // start-up.
    ASSERT_TRUE(PollUntil([&] { return log().find("Tovrin Started") != std::string::npos; }));
    kill(program.m_Pid, SIGTERM);
    EXPECT_EQ(ExitCode(program.Wait(20000)), 0) << program.Errors();
    EXPECT_NE(log().find("Tovrin Stopped"), std::string::npos);
}

// The box of a second launcher on the same installation waits for a click no one may give (a session that
// ends, a service manager): SIGTERM ends it, and the launcher with it.
TEST(ProgramModes, WindowStartUpBoxEndsOnSigterm)
{
    if (!HasWindowModule())
        GTEST_SKIP() << "built without the window";
    TempFolder folder;
    const fs::path base = folder.Path() / "base";
    fs::create_directories(base);
    // The test process itself takes the instance lock on the base folder, so the program finds it
    // held and shows its box; the lock stays held until the test ends.
    os::InstanceLock first;
    ASSERT_EQ(first.Acquire(base.string()).m_Outcome, os::InstanceLock::e_Acquired);
    std::vector<std::string> env = DisplaylessEnvironment(folder);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    Program program(folder.Path(), {ProgramPath(), "-basefolder", base.string()}, env);
    const auto log = [&] { return ReadLogs(base); };
    // The log line shows the box is up and waiting; the signal is sent only then.
    ASSERT_TRUE(
        PollUntil([&] { return log().find("another Tovrin is already running") != std::string::npos; }))
        << program.Errors();
    kill(program.m_Pid, SIGTERM);
    // The box ends with exit code 1, the same code a refused headless second launcher gives.
    EXPECT_EQ(ExitCode(program.Wait(20000)), 1) << program.Errors();
}

TEST(ProgramModes, WindowWithoutItsModuleStopsAndNamesHeadless)
{
    if (!HasWindowModule())
        GTEST_SKIP() << "built without the window";
    TempFolder folder;
    // Only the program is copied into the temporary folder, so the copy has no tovrin-qt.so beside
    // it; the error must name the module and --headless.
    const fs::path copy = folder.Path() / "tovrin";
    fs::copy_file(ProgramPath(), copy);
    std::vector<std::string> env = DisplaylessEnvironment(folder);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    Program program(folder.Path(), {copy.string(), "-basefolder", (folder.Path() / "base").string()}, env);
    EXPECT_EQ(ExitCode(program.Wait()), 1);
    EXPECT_NE(program.Errors().find("tovrin-qt.so"), std::string::npos) << program.Errors();
    EXPECT_NE(program.Errors().find("--headless"), std::string::npos) << program.Errors();
}
