// The update check against the stand-in SteamCMD and the stand-in Web API as real processes: every failure
// the field knows, the remedies, the pauses, and what is told once.
#include <gtest/gtest.h>

#include "ControlProtocol.h"
#include "LauncherEvents.h"
#include "UpdateChecker.h"
#include "UpdateTestSupport.h"
#include "WebServiceProcess.h"

using nrv::TimeSpan;
using nrv::Timestamp;
using updatetest::c_Bin;

namespace
{
class UpdateCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_Folder.empty());
        ASSERT_EQ(standin::test::RunToEnd({c_Bin + "standin-install", m_Root, "--buildid", "1000"}), 0);
        ASSERT_TRUE(updatetest::PlaceProgram(c_Bin + "standin-steamcmd", m_Target.m_SteamCmd));
        SetKnobs("");
    }
    void TearDown() override { standin::test::RemoveTree(m_Folder); }

    // The stand-in SteamCMD's knobs; Valve's public build is 1001 unless a knob says otherwise.
    void SetKnobs(const std::string& knobs)
    {
        standin::test::WriteText(m_Folder + "standin-steamcmd.conf", "run_ms=20\nbuildid=1001\n" + knobs);
    }

    std::string m_Folder = standin::test::MakeTempFolder();
    std::string m_Root = m_Folder + "Server/";
    UpdateCheckTarget m_Target = [this]
    {
        UpdateCheckTarget target;
        target.m_SteamCmd = m_Folder + "steamcmd.exe";
        target.m_ServerRoot = m_Root;
        target.m_AppId = 518262;
        target.m_ClientAppId = 517930;
        target.m_OutputFolder = m_Folder + "Logs/";
        target.m_TryTimeoutMs = 10'000;
        target.m_WebApiTimeoutS = 5;
        std::filesystem::create_directories(target.m_OutputFolder);
        return target;
    }();
};

const char* Name(AppInfoRemedy remedy)
{
    return DescribeRemedy(remedy);
}
} // namespace

// Each failure of the field: the answer found through the remedy that helps, or "unknown" with the reason
// once every remedy was tried; never a build where there was none.
TEST_F(UpdateCheckTest, EachKnownFailureIsUnknownOrCuredByItsRemedy)
{
    using R = AppInfoRemedy;
    const struct
    {
        const char* m_Knob;
        std::optional<uint64_t> m_Build;
        std::vector<AppInfoRemedy> m_Tried;
        const char* m_Why;
    } cases[] = {
        {"", 1001, {R::e_Plain}, ""},
        {"info_stderr=1", 1001, {R::e_Plain}, ""},
        {"info_stale=1", 1001, {R::e_Plain}, ""}, // the cache is refreshed before it is printed
        {"info_needs_request=1", 1001, {R::e_Plain, R::e_Request}, ""},
        {"info_cut_without_tty=1", 1001, {R::e_Plain, R::e_Request, R::e_Terminal}, ""},
        {"info_empty=1", std::nullopt, {R::e_Plain, R::e_Request, R::e_Terminal}, "SteamCMD gave no answer"},
        {"info_no_app=1",
         std::nullopt,
         {R::e_Plain, R::e_Request, R::e_Terminal},
         "no information on app 518262"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Knob);
        SetKnobs(std::string(c.m_Knob) + "\n");
        AppInfoControl control;
        const UpdateCheckOutcome outcome = RunUpdateCheck(m_Target, AppInfoRemedy::e_Plain, control);
        EXPECT_EQ(outcome.m_Available.m_BuildId, c.m_Build) << outcome.m_Available.m_Why;
        EXPECT_EQ(outcome.m_Available.m_Tried.size(), c.m_Tried.size());
        for (size_t i = 0; i < std::min(c.m_Tried.size(), outcome.m_Available.m_Tried.size()); ++i)
            EXPECT_STREQ(Name(outcome.m_Available.m_Tried[i]), Name(c.m_Tried[i]));
        EXPECT_NE(outcome.m_Available.m_Why.find(c.m_Why), std::string::npos) << outcome.m_Available.m_Why;
        EXPECT_EQ(outcome.Answered(), c.m_Build.has_value());
        EXPECT_EQ(outcome.m_Installed.m_Build.m_BuildId, 1000u);
        EXPECT_EQ(control.m_Session, 0u);
    }
    // The remedies reached SteamCMD as words of their own; the installation was never touched.
    EXPECT_FALSE(updatetest::SteamCmdRuns(m_Folder, "[+app_info_request] [518262]").empty());
    EXPECT_TRUE(updatetest::SteamCmdRuns(m_Folder, "+app_update").empty());
}

// A SteamCMD that hangs is ended at the bound; the check then says so.
TEST_F(UpdateCheckTest, AHangingSteamCmdIsEndedAtTheBound)
{
    SetKnobs("hang=1\n");
    m_Target.m_TryTimeoutMs = 300;
    AppInfoControl control;
    const auto started = std::chrono::steady_clock::now();
    const UpdateCheckOutcome outcome = RunUpdateCheck(m_Target, AppInfoRemedy::e_Plain, control);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(outcome.Answered());
    EXPECT_NE(outcome.m_Available.m_Why.find("did not end within"), std::string::npos);
}

// Only the ids of the list are asked for; an update, an item Steam does not know, and a service that fails.
TEST_F(UpdateCheckTest, ModsThroughTheWebApi)
{
    const std::string items = m_Folder + "items.txt";
    standin::test::WriteText(items, "111 1700000100 777\n222 1700000000 555\n999 1700000000 1\n");
    standin::test::WriteText(
        m_Root + "steamapps/workshop/appworkshop_517930.acf",
        "\"AppWorkshop\"\n{\n\t\"WorkshopItemsInstalled\"\n\t{\n"
        "\t\t\"111\"\n\t\t{\n\t\t\t\"timeupdated\"\t\t\"1700000000\"\n\t\t\t\"manifest\"\t\t\"555\"\n\t\t}\n"
        "\t\t\"222\"\n\t\t{\n\t\t\t\"timeupdated\"\t\t\"1700000000\"\n\t\t\t\"manifest\"\t\t\"555\"\n\t\t}\n"
        "\t}\n}\n");
    WebServiceProcess service({"workshop_items=" + items});
    ASSERT_TRUE(service.IsRunning());
    m_Target.m_WebApiUrl = service.Url() + "/";
    m_Target.m_Mods = {"111", "222", "333"};

    AppInfoControl control;
    UpdateCheckOutcome outcome = RunUpdateCheck(m_Target, AppInfoRemedy::e_Plain, control);
    ASSERT_TRUE(outcome.m_Details.m_Ok) << outcome.m_Details.m_Error;
    EXPECT_TRUE(outcome.Answered());
    EXPECT_EQ(outcome.m_Mods.m_Outdated, (std::vector<std::string>{"111"}));
    EXPECT_EQ(outcome.m_Mods.m_Unknown, (std::vector<std::string>{"333"}));
    EXPECT_NE(service.Output().find("publishedfileids[2]=333"), std::string::npos);
    EXPECT_EQ(service.Output().find("999"), std::string::npos);

    for (const std::vector<std::string>& knobs : {std::vector<std::string>{"workshop_error=http"},
                                                  {"workshop_error=garbage"},
                                                  {"workshop_delay_ms=4000"}})
    {
        SCOPED_TRACE(knobs[0]);
        WebServiceProcess failing(knobs);
        ASSERT_TRUE(failing.IsRunning());
        m_Target.m_WebApiUrl = failing.Url();
        m_Target.m_WebApiTimeoutS = 1;
        const auto started = std::chrono::steady_clock::now();
        outcome = RunUpdateCheck(m_Target, AppInfoRemedy::e_Plain, control);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
        EXPECT_FALSE(outcome.m_Details.m_Ok);
        EXPECT_FALSE(outcome.Answered());
        EXPECT_TRUE(outcome.m_Available.m_BuildId.has_value());
    }
}

// The checker over an injected clock: the first check a minute after the server is seen, unknown answers
// with growing pauses and the status after three, then a good answer that finds the update, told once.
TEST_F(UpdateCheckTest, UnknownAnswersThenALaterGoodOne)
{
    LauncherEvents events;
    UpdateChecker checker(events);
    Timestamp now = Timestamp::FromUnixSeconds(1'709'600'000);
    UpdateTick tick;
    tick.m_ServerRunning = true;
    int targets = 0;
    const auto step = [&](int64_t seconds)
    {
        now = now + TimeSpan::FromSeconds(static_cast<uint64_t>(seconds));
        tick.m_Now = now;
        checker.Step(tick,
                     [&]() -> std::optional<UpdateCheckTarget>
                     {
                         ++targets;
                         return m_Target;
                     });
    };
    const auto finish = [&]
    {
        EXPECT_TRUE(standin::test::WaitUntil(
            [&]
            {
                step(0);
                return !checker.IsChecking();
            },
            60'000));
    };
    SetKnobs("info_empty=1\n");
    step(0);
    step(59);
    EXPECT_EQ(targets, 0);
    step(1);
    EXPECT_EQ(targets, 1);
    finish();
    ControlStatus status;
    checker.FillStatus(status);
    EXPECT_FALSE(status.m_BuildAvailable.has_value());
    EXPECT_FALSE(status.m_UpdateDue.has_value());
    EXPECT_EQ(status.m_BuildInstalled, 1000u);

    // Pauses of 1 and 2 minutes between the unknown ones.
    for (int64_t pause : {60, 120})
    {
        step(pause - 1);
        EXPECT_FALSE(checker.IsChecking());
        step(1);
        EXPECT_TRUE(checker.IsChecking());
        finish();
    }
    const std::vector<std::string> lines = checker.GetStatusLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Updates could not be checked: SteamCMD gave no answer (3 times)");
    EXPECT_EQ(updatetest::EventsOf(events, LauncherEventType::e_UpdateFailed).size(), 1u);
    EXPECT_TRUE(updatetest::EventsOf(events, LauncherEventType::e_UpdateAvailable).empty());

    // SteamCMD answers again: the update is found and told once, whatever the later checks find.
    SetKnobs("");
    step(240);
    finish();
    checker.FillStatus(status);
    EXPECT_EQ(status.m_BuildAvailable, 1001u);
    EXPECT_EQ(status.m_UpdateDue, true);
    EXPECT_EQ(checker.GetStatusLines()[0], "Server update available: build 1000 \u2192 1001");
    step(30 * 60);
    EXPECT_TRUE(checker.IsChecking());
    finish();
    ASSERT_EQ(updatetest::EventsOf(events, LauncherEventType::e_UpdateAvailable).size(), 1u);
    EXPECT_EQ(updatetest::EventsOf(events, LauncherEventType::e_UpdateAvailable)[0].m_Text,
              "Server update available: build 1000 \u2192 1001");
    // Report only: nothing is planned without Apply.
    EXPECT_FALSE(checker.GetPlannedRestart().has_value());

    // A half-finished install of the same build is an update due as well.
    std::string manifest = standin::test::ReadText(m_Root + "steamapps/appmanifest_518262.acf");
    const auto replace = [&](const std::string& from, const std::string& to)
    {
        const size_t at = manifest.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        manifest.replace(at, from.size(), to);
    };
    replace("\"BytesStaged\"\t\t\"1048576\"", "\"BytesStaged\"\t\t\"1024\"");
    replace("\"buildid\"\t\t\"1000\"", "\"buildid\"\t\t\"1001\"");
    standin::test::WriteText(m_Root + "steamapps/appmanifest_518262.acf", manifest);
    step(30 * 60);
    finish();
    checker.FillStatus(status);
    EXPECT_EQ(status.m_BuildInstalled, 1001u);
    EXPECT_EQ(status.m_UpdateDue, true);

    // No manifest at all: the installed build is unknown and an update is due.
    std::filesystem::remove(m_Root + "steamapps/appmanifest_518262.acf");
    step(30 * 60);
    finish();
    status = {};
    checker.FillStatus(status);
    EXPECT_FALSE(status.m_BuildInstalled.has_value());
    EXPECT_EQ(status.m_UpdateDue, true);
}
