/*
 * Tests ReadVersionLibrary against fixture libraries whose pairs, faults and exports are fixed at
 * build time. Good pairs are collected into a map. For any library that crashes, hangs, lacks the
 * free function, is not an ELF library or does not exist, the call returns false, the map is left
 * empty and no child process is left unreaped.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "TestSupport.h"
#include "os/VersionLibrary.h"

namespace
{

std::string Fixture(const char* name)
{
    // VERSION_FIXTURE_FOLDER comes from the build, not from this file.
    return std::string(VERSION_FIXTURE_FOLDER) + "/" + name + ".so";
}

TEST(ReadVersionLibrary, ReadsThePairsWithKeyAndValue)
{
    std::map<std::string, std::string> pairs;
    // The fixture lists "Revision" twice; the later value wins, and entries with a null key or
    // value are dropped.
    ASSERT_TRUE(os::ReadVersionLibrary(Fixture("version_good"), pairs));
    const std::map<std::string, std::string> expected = {{"Revision", "41273"}, {"Snapshot", "2024-05-01"}};
    EXPECT_EQ(pairs, expected);
}

TEST(ReadVersionLibrary, NoBrokenLibraryCanHurtTheCaller)
{
    ostest::TempFolder folder;
    ostest::WriteFile(folder / "Nerivane.dll", "MZ not an ELF library");
    const std::string broken[] = {
        Fixture("version_crash"), Fixture("version_hang"), Fixture("version_nofree"),
        folder / "Nerivane.dll",  folder / "missing.so",
    };
    for (const std::string& path : broken)
    {
        std::map<std::string, std::string> pairs = {{"stale", "value"}};
        // The 300 ms bound is what ends the hanging fixture; "stale" must be cleared even on
        // failure.
        EXPECT_FALSE(os::ReadVersionLibrary(path, pairs, 300)) << path;
        EXPECT_TRUE(pairs.empty()) << path;
    }
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a reader child was left behind";
}

} // namespace
