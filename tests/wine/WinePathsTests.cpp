// Telling Windows programs from Linux ones, and the paths between the two sides, over a small prefix on disk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PortableExecutable.h"
#include "WinePaths.h"
#include "WineRunner.h"
#include "os/ProcessDetails.h"

namespace fs = std::filesystem;

namespace
{
// Starts from a zero-filled buffer of the given size and overwrites each piece at its offset;
// while every piece ends inside the buffer, the length stays exactly size.
std::string Bytes(std::initializer_list<std::pair<size_t, std::string_view>> pieces, size_t size)
{
    std::string bytes(size, '\0');
    for (const auto& [at, text] : pieces)
        bytes.replace(at, text.size(), text);
    return bytes;
}

std::string Le32(uint32_t value)
{
    // Little-endian, lowest byte first: 0x80 becomes the bytes 80 00 00 00.
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
            static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
}

// Built with an explicit length of 4, since a plain literal would stop at its first NUL and give
// only "PE".
const std::string e_Pe("PE\0\0", 4);

TEST(PortableExecutable, HeaderNeedsBothMarksWithinBounds)
{
    struct Case
    {
        const char* m_Name;
        std::string m_Bytes;
        bool m_Expected;
    };
    // Each buffer has "MZ" at 0, a 32-bit offset at 0x3C and the signature at that offset. The
    // second case puts the offset at 0x40 and ends the buffer at 0x44, right after the four
    // signature bytes, so a header that exactly fills the file must pass. An offset of 0x3C points
    // back into the offset field and must fail.
    const Case cases[] = {
        {"MZ and PE at 0x80", Bytes({{0, "MZ"}, {0x3C, Le32(0x80)}, {0x80, e_Pe}}, 0x100), true},
        {"PE right after the offset field", Bytes({{0, "MZ"}, {0x3C, Le32(0x40)}, {0x40, e_Pe}}, 0x44), true},
        {"no MZ", Bytes({{0, "ZM"}, {0x3C, Le32(0x80)}, {0x80, e_Pe}}, 0x100), false},
        {"MZ only (a DOS program)", Bytes({{0, "MZ"}, {0x3C, Le32(0x80)}}, 0x100), false},
        {"NE signature", Bytes({{0, "MZ"}, {0x3C, Le32(0x80)}, {0x80, "NE"}}, 0x100), false},
        {"offset past the end", Bytes({{0, "MZ"}, {0x3C, Le32(0x200)}}, 0x100), false},
        {"offset into the stub header", Bytes({{0, "MZ"}, {0x3C, Le32(0x3C)}}, 0x100), false},
        {"huge offset", Bytes({{0, "MZ"}, {0x3C, Le32(0xFFFFFFF0)}}, 0x100), false},
        {"cut short before the offset", std::string("MZ\x90\0", 4), false},
        {"a #! script", "#!/bin/sh\nexec wine x.exe\n" + std::string(64, ' '), false},
        {"an ELF program",
         Bytes({{0, "\x7F"
                    "ELF"}},
               0x100),
         false},
        {"empty", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPortableExecutableHeader(c.m_Bytes), c.m_Expected) << c.m_Name;
}

TEST(PortableExecutable, FileCheckReadsOnlyWhatItNeeds)
{
    // The pid in the folder name keeps concurrent runs of this binary apart.
    const fs::path folder = fs::temp_directory_path() / ("tovrin-pe-" + std::to_string(getpid()));
    fs::create_directories(folder);
    auto write = [&](const char* name, const std::string& bytes)
    {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return (folder / name).string();
    };
    // The header lies at 0x1000 in a 0x2000-byte file, so the check has to reach well past the
    // start of the file.
    EXPECT_TRUE(IsPortableExecutable(
        write("a.exe", Bytes({{0, "MZ"}, {0x3C, Le32(0x1000)}, {0x1000, e_Pe}}, 0x2000))));
    // This file ends at 0x1002, inside the four signature bytes, so it fails.
    EXPECT_FALSE(IsPortableExecutable(write("cut.exe", Bytes({{0, "MZ"}, {0x3C, Le32(0x1000)}}, 0x1002))));
    EXPECT_FALSE(IsPortableExecutable(write("script", "#!/bin/sh\n")));
    // A missing file and a folder both give false rather than an error.
    EXPECT_FALSE(IsPortableExecutable((folder / "missing.exe").string()));
    EXPECT_FALSE(IsPortableExecutable(folder.string()));
    // This very test program is a Linux one.
    EXPECT_FALSE(IsPortableExecutable(fs::read_symlink("/proc/self/exe").string()));
    fs::remove_all(folder);
}

// A prefix as Wine lays it out: C: is its own drive_c, Z: the Linux root, and D: a data folder elsewhere.
class WinePathsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // canonical resolves any link in the temporary folder's path, so expected Linux paths
        // compare equal to the resolved results.
        m_Root =
            fs::canonical(fs::temp_directory_path()).string() + "/tovrin-paths-" + std::to_string(getpid());
        m_Prefix = m_Root + "/Wine Prefix";
        // The space in the prefix and the non-ASCII data folder name must pass through the mapping
        // unchanged.
        m_Data = m_Root + "/Daten Ü";
        fs::create_directories(m_Prefix + "/dosdevices");
        fs::create_directories(m_Prefix + "/drive_c/Games/Vorlund Server/Bin");
        fs::create_directories(m_Data + "/Spiele");
        // Two folders whose names differ only in case, for the tie rule of the case-insensitive
        // lookup.
        fs::create_directories(m_Root + "/case/Data");
        fs::create_directories(m_Root + "/case/data");
        // A relative link, as Wine makes for C:, so the mapping must resolve it from the
        // dosdevices folder.
        fs::create_symlink("../drive_c", m_Prefix + "/dosdevices/c:");
        fs::create_symlink("/", m_Prefix + "/dosdevices/z:");
        fs::create_symlink(m_Data, m_Prefix + "/dosdevices/d:");
        Touch(m_Prefix + "/drive_c/Games/Vorlund Server/Bin/Server.exe");
        Touch(m_Data + "/Spiele/Größe.exe");
        // A second route to the data folder, through a link outside the prefix.
        fs::create_symlink(m_Data, m_Root + "/link");
    }
    void TearDown() override { fs::remove_all(m_Root); }
    static void Touch(const std::string& path) { std::ofstream(path) << "x"; }

    std::string m_Root;
    std::string m_Prefix;
    std::string m_Data;
};

TEST_F(WinePathsTest, WindowsPathsMapToTheLinuxFile)
{
    const std::string server = m_Prefix + "/drive_c/Games/Vorlund Server/Bin/Server.exe";
    const std::string game = m_Data + "/Spiele/Größe.exe";
    // Z: is the Linux root, so the test root as a Windows path is Z: followed by the root with
    // each slash turned into a backslash.
    std::string z = "Z:" + m_Root;
    std::replace(z.begin(), z.end(), '/', '\\');
    struct Case
    {
        std::string m_Windows;
        std::string m_Linux;
    };
    const Case cases[] = {
        {"C:\\Games\\Vorlund Server\\Bin\\Server.exe", server},
        {"c:\\games\\VORLUND SERVER\\bin\\server.EXE", server},
        {"C:/Games/Vorlund Server/Bin/Server.exe", server},
        {"\\\\?\\C:\\Games\\Vorlund Server\\Bin\\Server.exe", server},
        {"\\??\\C:\\Games\\Vorlund Server\\Bin\\Server.exe", server},
        {"C:\\Games\\.\\Other\\..\\Vorlund Server\\\\Bin\\Server.exe", server},
        {z + "\\Wine Prefix\\drive_c\\Games\\Vorlund Server\\Bin\\Server.exe", server},
        {"z:" + z.substr(2) + "\\WINE PREFIX\\DRIVE_C\\games\\vorlund server\\BIN\\SERVER.EXE", server},
        // Non-ASCII names ignore case as well; a symbolic link on the way is resolved.
        {"D:\\Spiele\\Größe.exe", game},
        {"d:\\SPIELE\\GRÖßE.EXE", game},
        {z + "\\link\\Spiele\\größe.exe", game},
        // A Linux path handed to wine as it is.
        {m_Root + "/link/Spiele/Größe.exe", game},
        // Missing names stay as written from the first one that is not there.
        {"C:\\Games\\New Folder\\A.exe", m_Prefix + "/drive_c/Games/New Folder/A.exe"},
        // Of two names that differ only in case, the first in name order.
        {z + "\\case\\DATA", m_Root + "/case/Data"},
        {z + "\\case\\data", m_Root + "/case/data"},
        {"C:", m_Prefix + "/drive_c"},
        // Nothing for what no drive of the prefix holds.
        {"E:\\Games\\Server.exe", ""},
        {"Server.exe", ""},
        {"Bin\\Server.exe", ""},
        {"\\\\host\\share\\Server.exe", ""},
        {"CC:\\x.exe", ""},
        {"C:x.exe", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowsToLinuxPath(c.m_Windows, m_Prefix), c.m_Linux) << c.m_Windows;
    // With a prefix folder that does not exist, nothing maps.
    EXPECT_EQ(WindowsToLinuxPath("C:\\Games\\Vorlund Server\\Bin\\Server.exe", m_Root + "/no prefix"), "");
}

TEST_F(WinePathsTest, LinuxPathsMapThroughTheClosestDrive)
{
    std::string z = "Z:" + m_Root;
    std::replace(z.begin(), z.end(), '/', '\\');
    EXPECT_EQ(LinuxToWindowsPath(m_Prefix + "/drive_c/Games/Vorlund Server/Bin/Server.exe", m_Prefix),
              "C:\\Games\\Vorlund Server\\Bin\\Server.exe");
    EXPECT_EQ(LinuxToWindowsPath(m_Data + "/Spiele/Größe.exe", m_Prefix), "D:\\Spiele\\Größe.exe");
    EXPECT_EQ(LinuxToWindowsPath(m_Data, m_Prefix), "D:\\");
    // A folder that only begins like a drive's folder is not on that drive.
    EXPECT_EQ(LinuxToWindowsPath(m_Data + "x/a.dll", m_Prefix), z + "\\Daten Üx\\a.dll");
    EXPECT_EQ(LinuxToWindowsPath("/", m_Prefix), "Z:\\");
    EXPECT_EQ(LinuxToWindowsPath("relative/a.dll", m_Prefix), "");

    // Without Z: only what the other drives hold has a Windows path.
    fs::remove(m_Prefix + "/dosdevices/z:");
    EXPECT_EQ(LinuxToWindowsPath("/usr/lib/a.dll", m_Prefix), "");
    EXPECT_EQ(LinuxToWindowsPath(m_Data + "/a.dll", m_Prefix), "D:\\a.dll");
}

TEST(WineProgramPaths, RelativeNamesMatchAMappedFileByItsLastNames)
{
    const std::vector<std::string> mapped = {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll",
                                             "/srv/other/Server.exe", "/srv/game/Bin/Server.exe"};
    // The relative names are matched against the end of each mapped path, ignoring case; only
    // /srv/game/Bin/Server.exe ends in Bin/Server.exe.
    EXPECT_EQ(MatchMappedFile("bin\\SERVER.exe", mapped), "/srv/game/Bin/Server.exe");
    // A bare file name fits two entries, and the earlier one in the list wins.
    EXPECT_EQ(MatchMappedFile("Server.exe", mapped), "/srv/other/Server.exe");
    // The leading "." name is ignored, so game\Bin\Server.exe is what is matched.
    EXPECT_EQ(MatchMappedFile(".\\game\\Bin\\Server.exe", mapped), "/srv/game/Bin/Server.exe");
    EXPECT_EQ(MatchMappedFile("x\\Server.exe", mapped), "");
    EXPECT_EQ(MatchMappedFile("", mapped), "");
    // An explicit prefix is kept. Otherwise .wine in the given home folder is used, and with
    // neither there is no prefix.
    EXPECT_EQ(PrefixOf("/srv/prefix", "/home/op"), "/srv/prefix");
    EXPECT_EQ(PrefixOf("", "/home/op"), "/home/op/.wine");
    EXPECT_EQ(PrefixOf("", ""), "");
}

TEST(WineProgramPaths, NamesCompareIgnoringCaseByCharacter)
{
    EXPECT_TRUE(SameNameIgnoringCase("VorlundSandbox", "vorlundsandbox"));
    // Case is folded per character, not per byte. ß has no single-letter uppercase, so Größe and
    // GRÖßE match while Grosse does not.
    EXPECT_TRUE(SameNameIgnoringCase("Größe", "GRÖßE"));
    EXPECT_TRUE(SameNameIgnoringCase("Ωmega", "ωMEGA"));
    EXPECT_FALSE(SameNameIgnoringCase("Größe", "Grosse"));
    EXPECT_FALSE(SameNameIgnoringCase("a", "ab"));
    // A cut-off multi-byte sequence does not equal a complete character that begins with the same
    // byte.
    EXPECT_FALSE(SameNameIgnoringCase("\xC3", "\xC3\xA4"));
}

TEST(WineProcesses, LoadersAreKnownByName)
{
    // Only the last path name counts: wine, wine64 and their -preloader forms, with or without a
    // folder.
    for (const char* path :
         {"/usr/lib/wine/wine64", "/usr/lib/wine/wine", "/opt/wine-stable/bin/wine64-preloader",
          "/opt/wine/bin/wine-preloader", "wine64"})
        EXPECT_TRUE(os::IsWineLoader(path)) << path;
    // /srv/wine64/server is false because wine64 is a folder there, not the program name.
    for (const char* path :
         {"/usr/lib/wine/wineserver64", "/usr/bin/winepath", "/srv/wine64/server", "", "/"})
        EXPECT_FALSE(os::IsWineLoader(path)) << path;
}

TEST(WineProcesses, OwnArgumentsAndEnvironmentAreRead)
{
    const std::vector<std::string> args = os::ReadProcessArguments(static_cast<uint32_t>(getpid()));
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find("test_wine_paths"), std::string::npos);
    setenv("TOVRIN_TEST_VARIABLE", "x", 1); // after start: /proc shows the environment the process began with
    EXPECT_EQ(os::ReadProcessEnvironmentValue(static_cast<uint32_t>(getpid()), "TOVRIN_TEST_VARIABLE"), "");
    EXPECT_EQ(os::ReadProcessEnvironmentValue(static_cast<uint32_t>(getpid()), "PATH"), getenv("PATH"));
    // Pid 0 has no /proc entry, so there are no arguments to read.
    EXPECT_TRUE(os::ReadProcessArguments(0).empty());
    // The running test executable is among the files mapped into the process.
    const std::vector<std::string> mapped = os::ReadMappedFiles(static_cast<uint32_t>(getpid()));
    EXPECT_NE(std::find(mapped.begin(), mapped.end(), fs::read_symlink("/proc/self/exe").string()),
              mapped.end());
}

TEST(WineVersionHelper, OutputLinesBecomePairs)
{
    const auto pairs =
        ParseVersionHelperOutput("Revision\t60017\r\nSnapshot\tA\\tB\\\\C\\nD\n"
                                 "wine: some message without a tab\nRevision\t60018\nEmpty\t\n");
    EXPECT_EQ(pairs, (std::map<std::string, std::string>{
                         {"Revision", "60018"}, {"Snapshot", "A\tB\\C\nD"}, {"Empty", ""}}));
    EXPECT_TRUE(ParseVersionHelperOutput("").empty());
}

} // namespace
