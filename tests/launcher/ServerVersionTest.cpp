// A version library that cannot tell the version is read once per change of the file, not on every tick.
#include <filesystem>
#include <fstream>

#include "LogCapture.h"
#include "ServerFixture.h"
#include "TestLauncher.h"

TEST(ServerVersionTest, AnUnknownVersionCostsOneReadPerChangeOfTheLibrary)
{
    namespace fs = std::filesystem;
    // Captures the launcher's log lines for the counts below.
    LogCapture log;
    TempFolder base;
    TestLauncher test(base.Path());
    Tovrin& launcher = test.m_Launcher;
    launcher.FixInstallationLayout();
    InstallSleepServer(std::string(launcher.m_ServerRoot));
    const fs::path library = std::string(launcher.m_EngineDll);
    const fs::path versionFile = library.parent_path() / "Nerivane.version";
    // Copies the built libstandin-nerivane.so over the engine library and writes the version text
    // into Nerivane.version beside it, so each call changes the library file.
    const auto useStandinLibrary = [&](const std::string& versionText)
    {
        fs::copy_file(std::string(TOVRIN_BIN_DIR) + "/libstandin-nerivane.so", library,
                      fs::copy_options::overwrite_existing);
        std::ofstream(versionFile) << versionText;
    };
    // Each case changes the library file once: unreadable, without a Revision line, replaced
    // without one, and removed; each change must cost exactly one more unknown-version line.
    const struct
    {
        const char* m_Name;
        std::function<void()> m_Place;
        const char* m_Line;
    } cases[] = {
        {"not a library", [&] { std::ofstream(library) << "not a library"; }, " cannot be read"},
        {"no Revision", [&] { useStandinLibrary("Snapshot=Beta-1\n"); }, " has no \"Revision\""},
        {"no Revision, the library replaced", [&] { useStandinLibrary("Snapshot=Beta-2\n"); },
         " has no \"Revision\""},
        {"removed", [&] { fs::remove(library); }, " cannot be read"},
    };
    // No library yet.
    ASSERT_TRUE(test.Start());
    // Four ticks with no library log the unknown version once, not four times.
    for (int i = 0; i < 4; ++i)
        test.Tick();
    size_t reads = 1;
    EXPECT_EQ(log.Count("Version of the game server unknown: "), reads);
    for (const auto& sample : cases)
    {
        SCOPED_TRACE(sample.m_Name);
        sample.m_Place();
        for (int i = 0; i < 4; ++i)
            test.Tick();
        // One read per change: the count grows by one however many ticks follow.
        ++reads;
        EXPECT_EQ(log.Count("Version of the game server unknown: "), reads);
        EXPECT_EQ(log.Matching("Version of the game server unknown: ").back(),
                  "Version of the game server unknown: " + launcher.m_EngineDll + sample.m_Line);
        // An unknown version leaves the revision empty.
        EXPECT_EQ(launcher.m_ServerRevision, "");
    }

    // A library that answers is read at the next change and then kept.
    useStandinLibrary("Revision=61000\nSnapshot=Stable-1\n");
    // A single tick after the change already reads the revision and snapshot.
    test.Tick();
    EXPECT_EQ(launcher.m_ServerRevision, "61000");
    EXPECT_EQ(launcher.m_ServerSnapshot, "Stable-1");
}
