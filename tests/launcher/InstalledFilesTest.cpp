// Where the program finds the files that travel with it: beside it, or where the package puts them.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "InstalledFiles.h"
#include "ServerFixture.h"

namespace
{

namespace fs = std::filesystem;

// Each case builds a prefix holding bin and lib/tovrin and checks the path FindInstalledFile
// returns. The package entry is relative to the program's folder, so a hit there keeps the
// unnormalised "bin/../" form.
TEST(InstalledFilesTest, BesideTheProgramFirstThenThePackagesFolder)
{
    static constexpr const char* c_Package[] = {"../lib/tovrin/"};
    const struct
    {
        const char* m_Name;
        bool m_Beside;
        bool m_InPackage;
        const char* m_Found; // relative to the prefix
    } cases[] = {
        {"build tree", true, false, "bin/tovrin-qt.so"},
        {"package", false, true, "bin/../lib/tovrin/tovrin-qt.so"},
        {"both: the copy beside wins", true, true, "bin/tovrin-qt.so"},
        {"neither: named where looked first", false, false, "bin/tovrin-qt.so"},
    };
    for (const auto& c : cases)
    {
        TempFolder prefix;
        fs::create_directories(prefix.Path() / "bin");
        fs::create_directories(prefix.Path() / "lib/tovrin");
        if (c.m_Beside)
            std::ofstream(prefix.Path() / "bin/tovrin-qt.so") << "x";
        if (c.m_InPackage)
            std::ofstream(prefix.Path() / "lib/tovrin/tovrin-qt.so") << "x";
        // The trailing 1 is the number of entries in c_Package.
        EXPECT_EQ(FindInstalledFile((prefix.Path() / "bin").string(), "tovrin-qt.so", c_Package, 1),
                  (prefix.Path() / c.m_Found).string())
            << c.m_Name;
    }
}

TEST(InstalledFilesTest, InstalledProgramKeepsItsDefaultBaseFolderInTheHomeFolder)
{
    TempFolder prefix;
    const std::string bin = (prefix.Path() / "bin").string();
    fs::create_directories(bin);
    // With no lib/tovrin beside bin, the base folder sits next to the program. Once that folder
    // exists, the base folder moves under the home folder, with or without a trailing slash.
    EXPECT_EQ(DefaultBaseFolderFor(bin, "/home/ada"), bin + "/Tovrin/") << "a build tree or a copied folder";
    fs::create_directories(prefix.Path() / "lib/tovrin");
    EXPECT_EQ(DefaultBaseFolderFor(bin, "/home/ada"), "/home/ada/Tovrin/");
    EXPECT_EQ(DefaultBaseFolderFor(bin, "/home/ada/"), "/home/ada/Tovrin/");
    // A home that is unset, empty or relative falls back to the folder beside the program, even
    // when lib/tovrin is present.
    for (const char* home : {static_cast<const char*>(nullptr), "", "relative"})
        EXPECT_EQ(DefaultBaseFolderFor(bin, home), bin + "/Tovrin/") << (home ? home : "unset");
}

} // namespace
