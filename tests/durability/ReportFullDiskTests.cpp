// Minidumps and the kept copies of bug reports on a disk that fills up: no cut file is left behind, the
// report still goes out, and the next report is written whole.
#include <fcntl.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "FileFaultPlan.h"
#include "nrv/Application.h"
#include "nrv/CrashHandler.h"

using namespace durability;
namespace fs = std::filesystem;

namespace
{

std::string Root()
{
    // One folder for the whole process, created on the first call; an empty string marks a failed
    // mkdtemp, which SetUp asserts against. The application's log folder lies inside it too.
    static const std::string s_Root = []
    {
        std::string pattern = (fs::temp_directory_path() / "tovrin-reports-XXXXXX").string();
        return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }();
    return s_Root;
}

class ReportingApplication : public nrv::Application
{
public:
    int GetApplicationType() const override { return e_ToolApplication; }
    const char* GetProjectName() const override { return "Vorlund"; }
    const char* GetApplicationName() const override { return "Tovrin"; }
    const char* GetVersion() const override { return "1.0.17"; }
    // Nobody listens there: the report fails to connect at once.
    nrv::String GetBugReporterUrl() const override { return "127.0.0.1:9/bugs/bugsubmit.php"; }
    nrv::String GetLogFolder() const override { return Root() + "/logs/"; }
};

// Regular files anywhere under folder; errors go into the error_code, so a missing folder gives an
// empty list.
std::vector<std::string> FilesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_regular_file(error))
            files.push_back(it->path().string());
    return files;
}

int Submit()
{
    nrv::BugReportRequest request;
    request.m_Type = nrv::e_BugReportBug;
    request.m_Title = "Thread stuck";
    request.m_Description = "full disk";
    return nrv::SubmitBugReport(request);
}

class ReportOnFullDisk : public testing::TestWithParam<FaultPlan>
{
protected:
    // The null check keeps a second setup from creating another application; the crash handlers
    // are installed after it exists.
    static void SetUpTestSuite()
    {
        if (s_Application != nullptr)
            return;
        s_Application = new ReportingApplication;
        nrv::InstallCrashHandlers("alice");
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(Root(), ignored);
    }
    void SetUp() override
    {
        // Every test starts with empty dumps and logs folders and points the bug report folder at
        // dumps.
        ASSERT_FALSE(Root().empty());
        std::error_code ignored;
        fs::remove_all(Root() + "/dumps", ignored);
        fs::remove_all(Root() + "/logs", ignored);
        fs::create_directories(Root() + "/dumps");
        fs::create_directories(Root() + "/logs");
        nrv::SetBugReportFolder(Root() + "/dumps/");
        nrv::SetBugReportBounds(2000, 2000);
    }
    void TearDown() override
    {
        // Disarming here as well keeps an armed plan from reaching the next test when an assertion
        // ends this one early.
        Faults::Disarm();
        nrv::SetBugReportFolder("");
    }

    static inline ReportingApplication* s_Application = nullptr;
};

} // namespace

TEST_P(ReportOnFullDisk, LeavesNoCutFileAndStillReports)
{
    Faults::Arm(Root(), GetParam());
    const int result = Submit();
    // Read before disarming; at least one fault must have fired for the plan to have hit the
    // report at all.
    const int fired = Faults::Fired();
    Faults::Disarm();
    EXPECT_GT(fired, 0);
    EXPECT_EQ(result, 4); // sent as far as a closed port lets it: no connection
    EXPECT_EQ(nrv::GetLastMinidumpPath(), "");
    // Nothing at all may be left under Root(), so neither a cut minidump nor a cut report copy
    // survives the failed write.
    EXPECT_EQ(FilesBelow(Root()), std::vector<std::string>{}) << "a cut minidump or report was left";

    // The second report, with no faults armed, must write a minidump that starts with the MDMP
    // signature and a report copy that reaches its closing tag.
    EXPECT_EQ(Submit(), 4);
    const std::string dump = nrv::GetLastMinidumpPath();
    ASSERT_NE(dump, "");
    EXPECT_EQ(ReadFileText(dump).substr(0, 4), "MDMP");
    const std::string report = ReadFileText(nrv::GetLastReportPath());
    EXPECT_NE(report.find("</BugReport>"), std::string::npos) << report.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReportOnFullDisk,
                         testing::Values(FaultPlan{0, 0, 0}, FaultPlan{100, 0, 0}, FaultPlan{5000, 0, 0},
                                         FaultPlan{-1, EIO, 0}, FaultPlan{-1, ENOSPC, 0}));

TEST_F(ReportOnFullDisk, OnASmallFullTmpfs)
{
    const int result = RunOnSmallDisk(Root(), 64 * 1024,
                                      [&]
                                      {
                                          // The folders are created again inside the callback, on
                                          // the small disk.
                                          fs::create_directories(Root() + "/dumps");
                                          fs::create_directories(Root() + "/logs");
                                          const std::string filler = Root() + "/filler";
                                          const int fd =
                                              open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                                          const std::string block(4096, 'f');
                                          // Checking fd keeps the loop from running when open
                                          // fails; writing stops once the disk returns an error.
                                          while (fd >= 0 && write(fd, block.data(), block.size()) > 0)
                                          {
                                          }
                                          close(fd);
                                          if (Submit() != 4 || nrv::GetLastMinidumpPath() != "")
                                              return 10;
                                          // The filler must be the only file: the report on the
                                          // full disk leaves nothing of its own.
                                          if (FilesBelow(Root()) != std::vector<std::string>{filler})
                                              return 11;
                                          unlink(filler.c_str());
                                          // With the filler removed there is room again, and the
                                          // next report must write a minidump.
                                          return Submit() == 4 && nrv::GetLastMinidumpPath() != "" ? 0 : 12;
                                      });
    if (result == e_NoSmallDisk)
        GTEST_SKIP() << "this machine allows no private mount namespace for a small tmpfs";
    EXPECT_EQ(result, 0);
}
