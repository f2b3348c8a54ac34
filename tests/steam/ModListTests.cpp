/*
 * Tests the mod-list helpers. ParseWorkshopUrl pulls a numeric item id out of a URL.
 * NormalizeModList checks, and can rewrite, a comma-separated list of ids, URLs and pak paths.
 * BuildModListContent turns such a list into CRLF-terminated pak paths plus issue text. The file
 * tests share a fixture that lays out a content folder holding items 1 and 2, plus one local pak,
 * under a fresh temp root whose name holds a blank.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "ModList.h"
#include "SteamTestSupport.h"

using steamtest::WriteText;
using steamtest::fs::create_directories;
namespace fs = std::filesystem;

namespace
{

struct UrlCase
{
    const char* m_Text;
    bool m_Accepted;
    uint64_t m_Id;
};

class WorkshopUrl : public ::testing::TestWithParam<UrlCase>
{
};

TEST_P(WorkshopUrl, GivesTheItemId)
{
    uint64_t id = 99;
    EXPECT_EQ(ParseWorkshopUrl(GetParam().m_Text, id), GetParam().m_Accepted);
    EXPECT_EQ(id, GetParam().m_Id);
}

// The refused cases cover no digits, trailing letters, a sign, a foreign host, and 21 digits,
// which is more than the 20 digits of the largest uint64_t. The host and "id=" are matched
// whatever their letter case.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkshopUrl,
    ::testing::Values(UrlCase{"https://steamcommunity.com/sharedfiles/filedetails/?id=123456789&searchtext=",
                              true, 123456789},
                      UrlCase{"HTTPS://SteamCommunity.COM/sharedfiles/filedetails/?ID=42", true, 42},
                      // The first "id=" counts, even the end of "appid=".
                      UrlCase{"https://steamcommunity.com/app/?appid=517930&id=7", true, 517930},
                      // Workshop ids outgrew 32 bits; the digits are kept.
                      UrlCase{"https://steamcommunity.com/sharedfiles/filedetails/?id=3012345678", true,
                              3012345678ULL},
                      UrlCase{"https://steamcommunity.com/sharedfiles/filedetails/?searchtext=x", false, 0},
                      UrlCase{"https://example.com/sharedfiles/filedetails/?id=123", false, 0},
                      UrlCase{"https://steamcommunity.com/?id=", false, 0},
                      UrlCase{"https://steamcommunity.com/?id=12x", false, 0},
                      UrlCase{"https://steamcommunity.com/?id=-1", false, 0},
                      UrlCase{"https://steamcommunity.com/?id=123456789012345678901", false, 0}));

class ModListFiles : public steamtest::TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // m_Root is not created by TempFolderTest, so WriteText makes each parent folder. Item 1
        // gets b.pak before a.pak, so a name-ordered listing cannot come from creation order, and
        // it also gets a non-pak file and a folder named y.pak.
        m_Workshop = m_Root + "content/517930/";
        WriteText(m_Workshop + "1/b.pak", "b");
        WriteText(m_Workshop + "1/a.pak", "a");
        WriteText(m_Workshop + "1/readme.txt", "not a pak");
        create_directories(m_Workshop + "1/y.pak");
        WriteText(m_Workshop + "2/c.pak", "c");
        // The local pak's folder name holds a blank, so paths with spaces must survive normalizing
        // and listing whole.
        m_LocalPak = m_Root + "local paks/x.pak";
        WriteText(m_LocalPak, "x");
    }

    std::string m_Workshop;
    std::string m_LocalPak;
};

TEST_F(ModListFiles, NormalizationTable)
{
    const std::string url = "https://steamcommunity.com/sharedfiles/filedetails/?id=123456&searchtext=";
    // m_Normalized is what the text must become after NormalizeModList(text, true) when m_Valid
    // holds; invalid text must stay exactly as given.
    const struct
    {
        std::string m_Text;
        bool m_Valid;
        std::string m_Normalized;
    } cases[] = {
        {"12345, 678", true, "12345,678"},
        {" " + url + " ,9", true, "123456,9"},
        {"1,, " + m_LocalPak + " ,", true, "1," + m_LocalPak},
        {"", true, ""},
        {"1," + m_Root + "missing.pak", false, ""},
        {"https://steamcommunity.com/sharedfiles/filedetails/?searchtext=x", false, ""},
        {"1, ,2", false, ""}, // a blank entry is neither an id nor a path
    };
    // Each sample runs check-only first, then with rewriting. For example, " url ,9" becomes
    // "123456,9": blanks are trimmed, the URL is replaced by its id, and empty pieces such as the
    // ",," and trailing "," in the third case are dropped.
    for (const auto& sample : cases)
    {
        nrv::String text = sample.m_Text;
        EXPECT_EQ(NormalizeModList(text, false), sample.m_Valid) << sample.m_Text;
        EXPECT_EQ(text, sample.m_Text) << "checking alone changes nothing";
        EXPECT_EQ(NormalizeModList(text, true), sample.m_Valid) << sample.m_Text;
        EXPECT_EQ(text, sample.m_Valid ? sample.m_Normalized : sample.m_Text) << sample.m_Text;
    }
}

TEST_F(ModListFiles, ListsEachItemsPaksInNameOrderThenInListOrder)
{
    // Item 2's c.pak comes first, then item 1's paks in name order, then the local path. Item 404
    // has no folder and adds neither text nor an issue.
    const ModListContent content = BuildModListContent("2, 1,," + m_LocalPak + ",404", m_Workshop);
    EXPECT_EQ(content.m_Text, m_Workshop + "2/c.pak\r\n" + m_Workshop + "1/a.pak\r\n" + m_Workshop +
                                  "1/b.pak\r\n" + m_LocalPak + "\r\n");
    EXPECT_EQ(content.m_Issues, "");
}

// y.pak is a directory, so item 1 yields only its two regular paks.
TEST_F(ModListFiles, FolderNamedLikeAPakIsNotListed)
{
    EXPECT_EQ(BuildModListContent("1", m_Workshop).m_Text,
              m_Workshop + "1/a.pak\r\n" + m_Workshop + "1/b.pak\r\n");
}

// The extension's letter case does not matter; what cannot be loaded as a file is left out. A name that is the
// extension alone matches *.pak too. The cases are in the listing's name order.
TEST_F(ModListFiles, OnlyLoadableFilesCountAsPaksWhateverTheExtensionCase)
{
    // Item 3 is built only by the loop below, so its listing holds exactly the table's entries.
    const std::string item = m_Workshop + "3/";
    const struct
    {
        const char* m_Name;
        // m_Make creates the entry at the full path it is given.
        std::function<void(const std::string&)> m_Make;
        bool m_Listed;
    } cases[] = {
        {".PAK", [](const std::string& path) { WriteText(path, "no name, upper"); }, true},
        {".pak", [](const std::string& path) { WriteText(path, "no name"); }, true},
        {"A.PAK", [](const std::string& path) { WriteText(path, "upper"); }, true},
        {"b.Pak", [](const std::string& path) { WriteText(path, "mixed"); }, true},
        {"c.pak", [&](const std::string& path) { fs::create_symlink(item + "A.PAK", path); }, true},
        {"d.pak", [&](const std::string& path) { fs::create_symlink(item + "missing.pak", path); }, false},
        {"e.pak", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, false},
        {"f.pak", [](const std::string& path) { fs::create_directories(path); }, false},
        {"g.pakx", [](const std::string& path) { WriteText(path, "other"); }, false},
        {"pak", [](const std::string& path) { WriteText(path, "no dot"); }, false},
        {"x.pa", [](const std::string& path) { WriteText(path, "short"); }, false},
    };
    std::string expected;
    for (const auto& sample : cases)
    {
        // Creating the item folder on every pass is a no-op once it exists. It lets mkfifo and
        // create_symlink, which make no parent folders, work whatever the case order.
        fs::create_directories(item);
        sample.m_Make(item + sample.m_Name);
        if (sample.m_Listed)
            expected += item + sample.m_Name + "\r\n";
    }
    EXPECT_EQ(BuildModListContent("3", m_Workshop).m_Text, expected);
}

TEST_F(ModListFiles, BadEntriesGiveTheirIssuesBackToBack)
{
    // The messages are joined with no separator, and the entry " b" is reported trimmed as 'b'.
    // The valid id between them still lists its pak.
    const ModListContent content = BuildModListContent("a,2, b", m_Workshop);
    EXPECT_EQ(content.m_Text, m_Workshop + "2/c.pak\r\n");
    EXPECT_EQ(content.m_Issues, "The entry 'a' is neither a mod id or valid path to a pak file"
                                "The entry 'b' is neither a mod id or valid path to a pak file");
}

} // namespace
