// The minidumps are read by the crash tools of the field: Breakpad's minidump_stackwalk with symbols from its
// dump_syms (npm package "minidump", installed by scripts/minidump-tools.sh) and lldb (Debian package).
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "CrashTestSupport.h"

using namespace crashtest;

namespace
{
std::string ToolPath(const char* name)
{
    // An environment variable overrides the build-time tools folder.
    const char* folder = std::getenv("TOVRIN_MINIDUMP_TOOLS");
    return std::string(folder != nullptr ? folder : MINIDUMP_TOOLS_DIR) + "/" + name;
}

std::string FindInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    std::string folder;
    // The first executable candidate wins; an unset PATH finds nothing.
    while (std::getline(folders, folder, ':'))
    {
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Runs a tool to its end; its standard output, with the exit code in exitCode.
std::string Capture(const std::string& root, const std::vector<std::string>& args, int* exitCode)
{
    const std::string output = root + "/tool.out";
    const auto status = RunToEnd(args, {}, output, root + "/tool.err");
    *exitCode = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return ReadText(output);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

// One program run per crash kind, shared by the tests: the dump and the program it came from.
class MinidumpToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // This runs once before any per-test skip, so the dumps are made even when the tools are
        // missing.
        s_Root = MakeTempFolder();
        std::filesystem::create_directories(s_Root + "/bin");
        s_Program = s_Root + "/bin/crash-program";
        std::filesystem::copy_file(CRASH_PROGRAM_PATH, s_Program);
        // The server lives only during setup; its destructor kills it before the tests run.
        BugServer server(s_Root + "/store");
        WriteText(s_Root + "/config/Halvex/Nerivane/settings.ini",
                  "BugReportHost=" + server.GetHost() + "\n");
        for (const char* action : {"segv", "thread-segv"})
        {
            // A run's dump is the name absent from the listing taken before it. A run that leaves
            // none is missing from s_Dumps, which the tests assert, and of several new dumps the
            // last listed wins.
            const auto before = ListFolder(s_Root + "/bin", ".dmp");
            RunToEnd({s_Program, s_Root + "/logs", action}, {"XDG_CONFIG_HOME=" + s_Root + "/config"});
            for (const std::string& dump : ListFolder(s_Root + "/bin", ".dmp"))
            {
                if (std::find(before.begin(), before.end(), dump) == before.end())
                    s_Dumps[action] = dump;
            }
        }
    }
    static void TearDownTestSuite() { RemoveTree(s_Root); }

    void SetUp() override
    {
        if (access(ToolPath("minidump_stackwalk").c_str(), X_OK) != 0)
            GTEST_SKIP() << "minidump_stackwalk is not installed (scripts/minidump-tools.sh installs it)";
    }

    // Symbols of the program in the layout minidump_stackwalk looks them up in; the module's debug id.
    std::string MakeSymbols()
    {
        int code = 0;
        const std::string symbols = Capture(s_Root, {ToolPath("dump_syms"), s_Program}, &code);
        EXPECT_EQ(code, 0);
        // The first line reads "MODULE <os> <arch> <id> <name>", so the file lands at
        // symbols/<name>/<id>/<name>.sym.
        std::stringstream first(symbols.substr(0, symbols.find('\n')));
        std::string word, os, arch, id, name;
        first >> word >> os >> arch >> id >> name;
        EXPECT_EQ(word, "MODULE");
        WriteText(s_Root + "/symbols/" + name + "/" + id + "/" + name + ".sym", symbols);
        return id;
    }

    // minidump_stackwalk's machine-readable output: the crashed thread's frames, "function" per frame.
    std::vector<std::string> CrashedThreadFunctions(const std::string& dump,
                                                    std::string* moduleIdOut = nullptr)
    {
        int code = 0;
        const std::string output =
            Capture(s_Root, {ToolPath("minidump_stackwalk"), "-m", dump, s_Root + "/symbols"}, &code);
        EXPECT_EQ(code, 0) << output;
        std::string crashedThread;
        std::vector<std::string> functions;
        for (const std::string& line : Lines(output))
        {
            std::vector<std::string> fields;
            std::stringstream stream(line);
            std::string field;
            while (std::getline(stream, field, '|'))
                fields.push_back(field);
            // Frames count only once the Crash line has named the thread in its fourth field. For
            // thread 0, "0|0|crash-program|CrashInKnownFunction|..." becomes
            // "crash-program!CrashInKnownFunction", and the first entry is the top frame.
            if (fields.size() >= 4 && fields[0] == "Crash")
                crashedThread = fields[3];
            else if (fields.size() >= 5 && fields[0] == "Module" && fields[1] == "crash-program" &&
                     moduleIdOut)
                *moduleIdOut = fields[4];
            else if (fields.size() >= 4 && fields[0] == crashedThread)
                functions.push_back(fields[2] + "!" + fields[3]);
        }
        return functions;
    }

    static inline std::string s_Root;
    static inline std::string s_Program;
    static inline std::map<std::string, std::string> s_Dumps;
};

TEST_F(MinidumpToolTest, StackwalkReadsTheDump)
{
    ASSERT_TRUE(s_Dumps.count("segv"));
    int code = 0;
    // Without a symbols folder the tool prints its plain text report, whose header lines are
    // matched here.
    const std::string output = Capture(s_Root, {ToolPath("minidump_stackwalk"), s_Dumps["segv"]}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(output.find("Operating system: Linux"), std::string::npos) << output;
    EXPECT_NE(output.find("CPU: amd64"), std::string::npos) << output;
    EXPECT_NE(output.find("Crash reason:  SIGSEGV"), std::string::npos) << output;
    EXPECT_NE(output.find("Crash address: 0x0"), std::string::npos) << output;
}

TEST_F(MinidumpToolTest, StackWithSymbolsNamesTheCrashedFunctionOnTheCrashedThread)
{
    // Symbols are written before walking, so frames resolve to names, and each dump's module id is
    // compared with this one.
    const std::string id = MakeSymbols();
    for (const char* action : {"segv", "thread-segv"})
    {
        ASSERT_TRUE(s_Dumps.count(action)) << action;
        std::string moduleId;
        const auto functions = CrashedThreadFunctions(s_Dumps[action], &moduleId);
        ASSERT_FALSE(functions.empty()) << action;
        EXPECT_NE(functions[0].find("crash-program!"), std::string::npos) << action;
        EXPECT_NE(functions[0].find("CrashInKnownFunction"), std::string::npos)
            << action << ": " << functions[0];
        // The module's debug id comes from the ELF build id in the dump and matches the symbols'.
        EXPECT_EQ(moduleId, id) << action;
    }
}

TEST_F(MinidumpToolTest, LldbLoadsTheDumpWithTheProgram)
{
    const std::string lldb = FindInPath("lldb");
    if (lldb.empty())
        GTEST_SKIP() << "lldb is not installed (Debian package lldb)";
    ASSERT_TRUE(s_Dumps.count("segv"));
    int code = 0;
    // Paths are quoted so spaces survive lldb's command parser; only the printed stop reason and
    // top frame are checked, not the exit code.
    const std::string output = Capture(
        s_Root,
        {lldb, "--batch", "-o", "target create --core \"" + s_Dumps["segv"] + "\" \"" + s_Program + "\"",
         "-o", "thread backtrace"},
        &code);
    EXPECT_NE(output.find("stop reason = signal SIGSEGV"), std::string::npos) << output;
    const size_t frame = output.find("frame #0:");
    ASSERT_NE(frame, std::string::npos) << output;
    // The top frame is the text from "frame #0:" to the end of its line.
    const std::string line = output.substr(frame, output.find('\n', frame) - frame);
    EXPECT_NE(line.find("CrashInKnownFunction"), std::string::npos) << line;
}
} // namespace
