// The executable's own path while its file is replaced or removed under it, as an update does.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"
#include "os/Spawn.h"

namespace
{

enum class Change
{
    e_None,
    e_Replaced, // a new file renamed over the running one
    e_Removed,
};

struct Case
{
    const char* m_Name;
    Change m_Change;
};

// Starts a copy of the probe under the name, changes its file, and returns the two lines it wrote.
std::string RunProbe(const ostest::TempFolder& folder, const Case& c)
{
    namespace fs = std::filesystem;
    const std::string image = folder / c.m_Name;
    std::error_code error;
    fs::copy_file(MODULE_PATH_PROBE, image, fs::copy_options::overwrite_existing, error);
    if (error)
        return "copy failed: " + error.message();
    os::ChildProcess probe = os::ChildProcess::Start({image, folder / "go", folder / "out"});
    if (!probe.IsStarted())
        return "start failed: " + probe.GetStartResult().m_Message;
    if (c.m_Change == Change::e_Replaced)
    {
        fs::copy_file(MODULE_PATH_PROBE, folder / "new", error);
        fs::rename(folder / "new", image, error);
    }
    else if (c.m_Change == Change::e_Removed)
        fs::remove(image, error);
    ostest::WriteFile(folder / "go", "");
    int exitCode = -1;
    if (!probe.Wait(20000, exitCode))
    {
        probe.Kill();
        return "probe hung";
    }
    return ostest::ReadFile(folder / "out");
}

TEST(ModulePath, IsTheFilesPathAlsoAfterTheFileWasReplacedOrRemoved)
{
    const Case cases[] = {
        {"tool", Change::e_None},
        {"tool", Change::e_Replaced},
        {"tool", Change::e_Removed},
        // A file may really carry the kernel's mark in its name.
        {"tool (deleted)", Change::e_None},
        {"tool (deleted)", Change::e_Replaced},
    };
    for (const Case& c : cases)
    {
        ostest::TempFolder folder;
        const std::string expected = folder / c.m_Name;
        EXPECT_EQ(RunProbe(folder, c), expected + "\n" + expected + "\n")
            << c.m_Name << " change " << static_cast<int>(c.m_Change);
    }
}

} // namespace
