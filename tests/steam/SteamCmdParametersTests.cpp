/*
 * Tests how a SteamCmdRequest becomes SteamCMD input: BuildSteamCmdParameters gives one string,
 * BuildSteamCmdArguments gives a word vector with the executable first, and GetSteamCmdOutputPath
 * names a log file by time. Each test starts from DefaultRequest and changes only the fields under
 * test, so every expected text shares one fixed opening.
 */
#include <gtest/gtest.h>

#include "SteamCmd.h"

namespace
{

// m_AppId follows +app_update, and m_ClientAppId precedes each workshop item id in the expected
// output.
SteamCmdRequest DefaultRequest()
{
    SteamCmdRequest request;
    request.m_InstallFolder = "/srv/VorlundDedicatedServer";
    request.m_AppId = 518262;
    request.m_ClientAppId = 517930;
    return request;
}

struct ParameterCase
{
    // m_Name becomes the gtest case name through the lambda at the end, so it must be unique and
    // made only of letters, digits and underscores.
    const char* m_Name;
    const char* m_Branch;
    bool m_Validate;
    const char* m_ModList;
    const char* m_Expected;
};

class SteamCmdParameters : public ::testing::TestWithParam<ParameterCase>
{
};

// The cases show that an empty branch becomes "-beta default", that m_Validate adds "validate",
// and that pak paths, blanks and empty pieces in the mod list produce no download item.
TEST_P(SteamCmdParameters, ComeOutByteForByte)
{
    const ParameterCase& sample = GetParam();
    SteamCmdRequest request = DefaultRequest();
    request.m_Branch = sample.m_Branch;
    request.m_Validate = sample.m_Validate;
    request.m_ModList = sample.m_ModList;
    EXPECT_EQ(BuildSteamCmdParameters(request), sample.m_Expected);
}

// Two blanks follow the quoted folder: its closing quote carries one, the next piece starts with another.
INSTANTIATE_TEST_SUITE_P(
    Cases, SteamCmdParameters,
    ::testing::Values(
        ParameterCase{
            "WorkshopItemsAndValidation", "", true, "12345, /srv/paks/x.pak,678",
            " +login anonymous +force_install_dir \"/srv/VorlundDedicatedServer\"  +app_update 518262 "
            "-beta default validate +workshop_download_item 517930 12345 +workshop_download_item 517930 "
            "678 +quit"},
        ParameterCase{
            "EmptyModList", "", false, "",
            " +login anonymous +force_install_dir \"/srv/VorlundDedicatedServer\"  +app_update 518262 "
            "-beta default +quit"},
        ParameterCase{
            "OnlyPakPaths", "", false, "/srv/paks/a.pak, /srv/paks/b.pak",
            " +login anonymous +force_install_dir \"/srv/VorlundDedicatedServer\"  +app_update 518262 "
            "-beta default +quit"},
        ParameterCase{
            "BlanksAndEmptyPieces", "", false, " 42 ,,43",
            " +login anonymous +force_install_dir \"/srv/VorlundDedicatedServer\"  +app_update 518262 "
            "-beta default +workshop_download_item 517930 42 +workshop_download_item 517930 43 +quit"},
        ParameterCase{
            "TestLiveBranch", "testlive", false, "",
            " +login anonymous +force_install_dir \"/srv/VorlundDedicatedServer\"  +app_update 518262 "
            "-beta testlive +quit"}),
    [](const ::testing::TestParamInfo<ParameterCase>& info) { return std::string(info.param.m_Name); });

// Every legal folder name is one word, unchanged; the parameter text keeps its own form.
TEST(SteamCmdArguments, EveryFolderNameStaysOneWordUnchanged)
{
    // The folders hold blanks, backslashes, quotes, shell characters, non-ASCII bytes and an
    // apostrophe.
    for (const char* folder :
         {"/srv/My Games/Vorlund Server", "/srv/a\\b/V", "/srv/a\\\\b/V", "/srv/say \"hi\"/V",
          "/srv/$HOME/`id`/V", "/srv/caf\xc3\xa9 \xe6\x97\xa5/V", "/srv/it's/V"})
    {
        SCOPED_TRACE(folder);
        SteamCmdRequest request = DefaultRequest();
        request.m_InstallFolder = folder;
        request.m_ModList = "7";
        request.m_Validate = true;
        // The executable path holds a blank too, and it must still come back as the single first
        // word.
        const std::vector<std::string> words = BuildSteamCmdArguments("/srv/My Games/steamcmd.exe", request);
        EXPECT_EQ(words, (std::vector<std::string>{"/srv/My Games/steamcmd.exe", "+login", "anonymous",
                                                   "+force_install_dir", folder, "+app_update", "518262",
                                                   "-beta", "default", "validate", "+workshop_download_item",
                                                   "517930", "7", "+quit"}));
        // The string form wraps the folder in quotes without escaping anything inside. For
        // "/srv/say \"hi\"/V", the inner quotes appear as they are between the outer pair.
        EXPECT_EQ(BuildSteamCmdParameters(request),
                  std::string(" +login anonymous +force_install_dir \"") + folder +
                      "\"  +app_update 518262 -beta default validate +workshop_download_item 517930 7 +quit");
    }
}

TEST(SteamCmdOutput, FileIsNamedByTheUtcTime)
{
    // 2018-10-15 09:26:27 UTC
    const nrv::Timestamp when = nrv::Timestamp::FromUnixSeconds(1539595587);
    // The name is "SteamCMD_" plus the date and the time, with hyphens in both and an underscore
    // between them. It is joined straight onto a folder given with its trailing slash.
    EXPECT_EQ(GetSteamCmdOutputPath("/srv/Logs/", when), "/srv/Logs/SteamCMD_2018-10-15_09-26-27.log");
}

} // namespace
