// The readers of SteamCMD's files and answers and of the Web API's answer, and the update decisions, on
// fixed texts.
#include <gtest/gtest.h>

#include "KeyValues.h"
#include "RestartSchedule.h"
#include "SteamManifests.h"
#include "UpdatePolicy.h"
#include "WorkshopDetails.h"

using nrv::TimeSpan;
using nrv::Timestamp;

namespace
{
// A trimmed app_info_print answer as SteamCMD gives it, with its header line and a quoted id as a value.
std::string AppInfo(const std::string& publicBuild, const std::string& testBuild)
{
    // The answer opens with SteamCMD's header line before the root key, and then quotes the app id
    // as the root key. The name value holds "//" and braces inside quotes, which must be read as
    // plain text rather than as a comment or a block. The testlive branch also carries escaped
    // quotes in its description.
    return "AppID : 518262, change number : 2424/0, last change : Tue Mar  5 04:00:12 2024\n"
           "\"518262\"\n{\n\t\"appid\"\t\t\"518262\"\n\t\"common\"\n\t{\n\t\t\"name\"\t\t\"Server // "
           "{odd}\"\n\t}\n"
           "\t\"depots\"\n\t{\n\t\t\"branches\"\n\t\t{\n"
           "\t\t\t\"public\"\n\t\t\t{\n\t\t\t\t\"buildid\"\t\t\"" +
           publicBuild +
           "\"\n\t\t\t}\n"
           "\t\t\t\"testlive\"\n\t\t\t{\n\t\t\t\t\"buildid\"\t\t\"" +
           testBuild + "\"\n\t\t\t\t\"description\"\t\t\"say \\\"hi\\\"\"\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

std::string Manifest(const std::string& pairs)
{
    return "\"AppState\"\n{\n\t\"appid\"\t\t\"518262\"\n" + pairs + "}\n";
}
} // namespace

TEST(KeyValuesTest, ReadsNestingEscapesCommentsAndConditions)
{
    const KeyValuesParse parse = ParseKeyValues("// head\n\"A\" { \"k\" \"v\\\"q\\\\\" // note\n"
                                                " bare word [$WIN32] \"B\" { \"n\" \"1\" } } \"C\" \"x\"");
    ASSERT_TRUE(parse.m_Ok) << parse.m_Error;
    ASSERT_EQ(parse.m_Nodes.size(), 2u);
    const KeyValues& a = parse.m_Nodes[0];
    EXPECT_TRUE(a.m_IsBlock);
    EXPECT_EQ(a.GetValue("K"), "v\"q\\");
    EXPECT_EQ(a.GetValue("bare"), "word");
    ASSERT_NE(a.Find("b"), nullptr);
    EXPECT_EQ(a.FindBelow("n")->m_Value, "1");
    EXPECT_EQ(parse.m_Nodes[1].m_Value, "x");
}

TEST(KeyValuesTest, RefusesCutAndMalformedText)
{
    // Each malformed text must fail with a message that contains its phrase. It must also leave no
    // nodes behind, so a partial parse is never returned.
    const struct
    {
        const char* m_Text;
        const char* m_Why;
    } cases[] = {
        {"\"A\" { \"k\" \"v\"", "block without its closing"},
        {"\"A\" { \"k\" \"v", "quoted text without its end"},
        {"\"A\" }", "a '}' where a value belongs"},
        {"}", "unmatched"},
        {"\"A\"", "ends after a key"},
        {"{ }", "where a key belongs"},
    };
    for (const auto& c : cases)
    {
        const KeyValuesParse parse = ParseKeyValues(c.m_Text);
        EXPECT_FALSE(parse.m_Ok) << c.m_Text;
        EXPECT_NE(parse.m_Error.find(c.m_Why), std::string::npos) << c.m_Text << ": " << parse.m_Error;
        EXPECT_TRUE(parse.m_Nodes.empty());
    }
    // The loop runs for i from 0 to e_KeyValuesMaxDepth inclusive. That opens one block more than
    // the limit, and the matching closings make the text otherwise well formed, so depth alone
    // causes the refusal.
    std::string deep;
    for (size_t i = 0; i <= e_KeyValuesMaxDepth; ++i)
        deep += "k { ";
    deep += std::string(e_KeyValuesMaxDepth + 1, '}');
    EXPECT_FALSE(ParseKeyValues(deep).m_Ok);
}

TEST(SteamManifestsTest, InstalledBuildAndHalfFinishedInstalls)
{
    // This is a finished install: StateFlags 4, with every byte to download and stage already
    // downloaded and staged. It reads as build 1000 and is not interrupted.
    const std::string whole = "\t\"StateFlags\"\t\t\"4\"\n\t\"buildid\"\t\t\"1000\"\n"
                              "\t\"BytesToDownload\"\t\t\"10\"\n\t\"BytesDownloaded\"\t\t\"10\"\n"
                              "\t\"BytesToStage\"\t\t\"20\"\n\t\"BytesStaged\"\t\t\"20\"\n";
    const InstalledBuild build = ReadAppManifest(Manifest(whole));
    EXPECT_TRUE(build.m_Read);
    EXPECT_EQ(build.m_BuildId, 1000u);
    EXPECT_FALSE(build.m_Interrupted);

    // Each entry changes one field of the finished manifest, and that single change alone must
    // mark the install as interrupted.
    const struct
    {
        const char* m_From;
        const char* m_To;
    } halfway[] = {
        {"\"BytesDownloaded\"\t\t\"10\"", "\"BytesDownloaded\"\t\t\"4\""},
        {"\"BytesStaged\"\t\t\"20\"", "\"BytesStaged\"\t\t\"0\""},
        {"\"StateFlags\"\t\t\"4\"", "\"StateFlags\"\t\t\"6\""},    // update required
        {"\"StateFlags\"\t\t\"4\"", "\"StateFlags\"\t\t\"1026\""}, // not fully installed
    };
    for (const auto& change : halfway)
    {
        std::string text = whole;
        // Only the first occurrence is replaced, so each case differs from the whole manifest in
        // exactly one value.
        text.replace(text.find(change.m_From), std::string(change.m_From).size(), change.m_To);
        EXPECT_TRUE(ReadAppManifest(Manifest(text)).m_Interrupted) << change.m_To;
    }
    // The three unreadable texts are an empty text, a text that stops before its closing brace,
    // and a root that is not AppState.
    for (const char* unreadable : {"", "\"AppState\"\n{\n\t\"buildid\"\t\t\"1000\"\n", "\"Other\" { }"})
        EXPECT_FALSE(ReadAppManifest(unreadable).m_Read) << unreadable;
}

TEST(SteamManifestsTest, AvailableBuildOfEachBranchAndEveryUnknown)
{
    // An empty branch name reads the public branch's build.
    EXPECT_EQ(ReadAvailableBuild(AppInfo("1001", "1100"), 518262, "").m_BuildId, 1001u);
    EXPECT_EQ(ReadAvailableBuild(AppInfo("1001", "1100"), 518262, "testlive").m_BuildId, 1100u);

    const std::string whole = AppInfo("1001", "1100");
    // Every case must yield no build id together with a reason that contains its phrase. Text with
    // no key-value root gives "no answer": SteamCMD's connect chatter, blank lines, or a root that
    // is a plain value. Losing half the answer, or only its last three characters, gives "cut
    // short". A branch that is missing gives the branch's name, and a buildid that is not a number
    // gives "no build".
    const struct
    {
        std::string m_Output;
        const char* m_Branch;
        const char* m_Why;
    } unknown[] = {
        {"", "", "no answer"},
        {"Connecting anonymously to Steam Public...OK\n  \r\n", "", "no answer"},
        {"No app info for AppID 518262 found, requesting...\n", "", "no information"},
        {whole.substr(0, whole.size() / 2), "", "cut short"},
        {whole.substr(0, whole.size() - 3), "", "cut short"},
        {whole, "nosuchbranch", "no build for the branch 'nosuchbranch'"},
        {AppInfo("soon", "1100"), "", "no build"},
        {"\"518262\" \"value, not a block\"\n", "", "no answer"},
    };
    for (const auto& c : unknown)
    {
        const AvailableBuild build = ReadAvailableBuild(c.m_Output, 518262, c.m_Branch);
        EXPECT_FALSE(build.m_BuildId.has_value()) << c.m_Output;
        EXPECT_NE(build.m_Why.find(c.m_Why), std::string::npos) << c.m_Output << " -> " << build.m_Why;
    }
}

TEST(SteamManifestsTest, WorkshopItemsInstalled)
{
    // The "notanid" entry is dropped, so only entries keyed by a numeric id become items.
    const auto items = ReadWorkshopManifest("\"AppWorkshop\"\n{\n\t\"WorkshopItemsInstalled\"\n\t{\n"
                                            "\t\t\"123\"\n\t\t{\n\t\t\t\"timeupdated\"\t\t\"1700000000\"\n"
                                            "\t\t\t\"manifest\"\t\t\"555\"\n\t\t}\n"
                                            "\t\t\"notanid\"\n\t\t{\n\t\t}\n\t}\n}\n");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.at("123").m_TimeUpdated, 1700000000u);
    EXPECT_EQ(items.at("123").m_Manifest, "555");
    // An unclosed manifest gives an empty map rather than a partial one.
    EXPECT_TRUE(ReadWorkshopManifest("\"AppWorkshop\" {").empty());
}

TEST(WorkshopDetailsTest, RequestBodyAndAnswer)
{
    // The ids are indexed from 0, in the order given, after an item count.
    EXPECT_EQ(BuildPublishedFileDetailsBody({"11", "22"}),
              "itemcount=2&publishedfileids[0]=11&publishedfileids[1]=22");
    // time_updated and hcontent_file are accepted both as JSON numbers and as strings. An item
    // whose result is 9 is kept, and carries the file-not-found result.
    const PublishedDetails details = ReadPublishedFileDetails(
        R"({"response":{"result":1,"resultcount":3,"publishedfiledetails":[)"
        R"({"publishedfileid":"11","result":1,"time_updated":1700000100,"hcontent_file":"777"},)"
        R"({"publishedfileid":"22","result":1,"time_updated":"1700000000","hcontent_file":555},)"
        R"({"publishedfileid":"33","result":9}]}})");
    ASSERT_TRUE(details.m_Ok) << details.m_Error;
    ASSERT_EQ(details.m_Items.size(), 3u);
    EXPECT_EQ(details.m_Items[1].m_TimeUpdated, 1700000000u);
    EXPECT_EQ(details.m_Items[1].m_ContentFile, "555");
    EXPECT_EQ(details.m_Items[2].m_Result, e_ItemResultFileNotFound);

    // 11: newer content; 22: as installed; 33: unknown to Steam; 44: not in the answer; 55: not installed.
    const std::map<std::string, InstalledItem> installed{{"11", {1700000000, "555"}},
                                                         {"22", {1700000000, "555"}}};
    // Item 55 is added to a copy of the answer, so the comparison sees an item that Steam knows
    // but that is not installed.
    PublishedDetails more = details;
    more.m_Items.push_back({"55", 1, 1, "1"});
    // Both output lists keep the order of the requested ids. 11 is outdated because its time is
    // newer, and 55 is outdated because nothing is installed for it. 22 is current, so it is in
    // neither list.
    const ModComparison mods = CompareMods({"11", "22", "33", "44", "55"}, installed, more);
    EXPECT_EQ(mods.m_Outdated, (std::vector<std::string>{"11", "55"}));
    EXPECT_EQ(mods.m_Unknown, (std::vector<std::string>{"33", "44"}));

    // Each refused answer must give a non-empty error. The cases are an empty text, HTML, an array
    // root, a response that has only a failing result, details given as an object instead of an
    // array, and cut-off JSON.
    for (const char* bad : {"", "<html>busy</html>", "[]", R"({"response":{"result":16}})",
                            R"({"response":{"publishedfiledetails":{}}})", "{\"response\":"})
    {
        const PublishedDetails refused = ReadPublishedFileDetails(bad);
        EXPECT_FALSE(refused.m_Ok) << bad;
        EXPECT_FALSE(refused.m_Error.empty()) << bad;
    }
}

TEST(UpdatePolicyTest, PausesGrowAndStayWithinTheInterval)
{
    const uint64_t expected[] = {60, 60, 120, 240, 480, 960, 1800, 1800};
    for (uint32_t n = 0; n < 8; ++n)
        EXPECT_EQ(GetRetryPause(n, 30).ToSeconds(), expected[n]) << n;
    EXPECT_EQ(GetRetryPause(100, 5).ToSeconds(), 300u);
}

TEST(UpdatePolicyTest, TheUpdatesRestartGoesThroughTheRestartInstant)
{
    const Timestamp now = Timestamp::FromUnixSeconds(1'709'600'000);
    const PlannedUpdateRestart update = PlanUpdateRestart(now, {900, 300, 60});
    EXPECT_EQ(update.m_At, now + TimeSpan::FromSeconds(910));
    EXPECT_EQ(update.m_WarningTimes[0], now + TimeSpan::FromSeconds(10));
    EXPECT_EQ(update.m_WarningTexts[0], "The server restarts in 15 minutes to install an update");
    EXPECT_EQ(update.m_WarningTexts[2], "The server restarts in 1 minute to install an update");
    EXPECT_EQ(GetUpdateWarningText(90), "The server restarts in 90 seconds to install an update");

    // Sooner than the daily restart (or none): the update's instant, warnings and line.
    RestartPlan plan;
    plan.m_Text = "Auto restart disabled";
    // With no daily restart planned, the update's plan takes over. The line states the remaining
    // 910 seconds as minutes and seconds.
    EXPECT_TRUE(MergeUpdateRestart(plan, update, now));
    EXPECT_EQ(plan.m_NextRestart, update.m_At);
    EXPECT_EQ(plan.m_WarningTimes, update.m_WarningTimes);
    EXPECT_EQ(plan.m_Text, "Restart for an update in 15 minutes, 10 seconds");
    // A daily restart that comes first keeps its place.
    RestartPlan daily;
    daily.m_NextRestart = now + TimeSpan::FromSeconds(60);
    EXPECT_FALSE(MergeUpdateRestart(daily, update, now));
    EXPECT_EQ(daily.m_NextRestart, now + TimeSpan::FromSeconds(60));
    EXPECT_FALSE(MergeUpdateRestart(daily, std::nullopt, now));
}

TEST(UpdatePolicyTest, StatusLines)
{
    // When the available build is unknown, the status line is empty.
    EXPECT_EQ(DescribeBuilds(123, true, false, 456), "Server update available: build 123 \u2192 456");
    EXPECT_EQ(DescribeBuilds(456, true, false, 456), "Server build 456 is up to date");
    EXPECT_EQ(DescribeBuilds(456, true, true, 456),
              "Server update due: the last install of build 456 stopped half-way");
    EXPECT_EQ(DescribeBuilds(std::nullopt, false, false, 456),
              "Server update due: the installed build is unknown (build 456 is available)");
    EXPECT_EQ(DescribeBuilds(456, true, false, std::nullopt), "");
    // The count picks the plural or singular wording, and the ids follow in the given order.
    EXPECT_EQ(DescribeOutdatedMods({"123456", "234567"}), "2 mods have updates: 123456, 234567");
    EXPECT_EQ(DescribeOutdatedMods({"1"}), "1 mod has an update: 1");
}
