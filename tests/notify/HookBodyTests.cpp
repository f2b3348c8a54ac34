// The hooks' settings, bodies and answers as pure functions: the table of sections, Discord's limits, the
// answers that retry, pause or disable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DiskWatch.h"
#include "HookBodies.h"
#include "HookDelivery.h"
#include "HookSettings.h"
#include "JsonReader.h"
#include "LauncherIni.h"
#include "PreviousRun.h"

namespace
{
// Characters as Discord counts them (UTF-16 units), counted here on their own.
size_t Utf16Units(const std::string& text)
{
    // A byte of the form 10xxxxxx continues a character and counts 0, a lead byte 11110xxx starts
    // a four-byte character that needs two UTF-16 units, and any other byte starts a one-unit
    // character; so the 4-byte, 1-byte, 2-byte group used below counts 2 + 1 + 1 = 4 units.
    size_t units = 0;
    for (unsigned char c : text)
        units += (c & 0xC0) != 0x80 ? ((c & 0xF8) == 0xF0 ? 2 : 1) : 0;
    return units;
}

// Builds an in-memory ini from text so each test states its settings inline.
LauncherIni Ini(const std::string& text)
{
    LauncherIni ini;
    ini.SetContent(text);
    return ini;
}

LauncherEvent Event(LauncherEventType type, EventLevel level, std::string text = "something happened",
                    std::vector<std::pair<std::string, std::string>> details = {})
{
    // A fixed Unix time makes the time strings in the built bodies exact and comparable.
    return {type, level, std::move(text), std::move(details), nrv::Timestamp::FromUnixSeconds(1709611212)};
}
} // namespace

TEST(HookSettingsTest, SectionsAreReadAndBadOnesLeftOut)
{
    // Only Chat and ops must survive. A bad Kind, a missing Url, an unknown or internal event, or
    // a bad MinLevel drops a hook. [Health] is not a hook, and the lowercase "hook ops" prefix is
    // still read. The second [Hook Chat] neither adds a hook nor replaces the first one's address.
    const LauncherIni ini =
        Ini("[Health]\nGraceMinutes=3\n"
            "[Hook Chat]\nUrl=https://discord.com/api/webhooks/1/Tok3nSecret\nKind=discord\n"
            "Events=server_crashed, backup_failed\nMinLevel=warning\n"
            "[hook ops]\nUrl=http://user:pw@127.0.0.1:8080/hooks/ops\n"
            "[Hook BadKind]\nUrl=http://h/x\nKind=teams\n"
            "[Hook NoUrl]\nKind=json\n"
            "[Hook BadEvent]\nUrl=http://h/x\nEvents=server_exploded\n"
            "[Hook Internal]\nUrl=http://h/x\nEvents=players_changed\n"
            "[Hook BadLevel]\nUrl=http://h/x\nMinLevel=loud\n"
            "[Hook Chat]\nUrl=http://h/second\n");
    const std::vector<HookSettings> hooks = ParseHookSettings(ini);
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[0].m_Name, "Chat");
    EXPECT_EQ(hooks[0].m_Kind, HookKind::e_Discord);
    EXPECT_EQ(hooks[0].m_Host, "discord.com");
    EXPECT_EQ(hooks[0].m_MinLevel, EventLevel::e_Warning);
    EXPECT_EQ(hooks[0].m_Events.count(), 2u);
    EXPECT_EQ(hooks[1].m_Name, "ops");
    EXPECT_EQ(hooks[1].m_Kind, HookKind::e_Json) << "the default kind";
    EXPECT_EQ(hooks[1].m_Host, "127.0.0.1:8080") << "the user and password are not the host";
    // With no Events key the hook takes as many event types as e_PlayersChanged's value, and the
    // case table shows that players_changed itself is not among them.
    EXPECT_EQ(hooks[1].m_Events.count(), static_cast<size_t>(LauncherEventType::e_PlayersChanged));

    struct Case
    {
        LauncherEvent m_Event;
        bool m_Chat;
        bool m_Ops;
    };
    // Chat takes only its two listed events at warning or above; ops takes every default event.
    const Case cases[] = {
        {Event(LauncherEventType::e_ServerCrashed, EventLevel::e_Warning), true, true},
        {Event(LauncherEventType::e_BackupFailed, EventLevel::e_Error), true, true},
        {Event(LauncherEventType::e_ServerStarted, EventLevel::e_Info), false, true},
        {Event(LauncherEventType::e_Backoff, EventLevel::e_Warning), false, true},
        {Event(LauncherEventType::e_PlayersChanged, EventLevel::e_Info), false, false},
        // The retries of a crash loop: the back-off steps tell of them.
        {Event(LauncherEventType::e_ServerCrashed, EventLevel::e_Warning, "", {{c_QuickExitsDetail, "2"}}),
         false, false},
        {Event(LauncherEventType::e_ServerCrashed, EventLevel::e_Warning, "", {{c_QuickExitsDetail, "1"}}),
         true, true},
        {Event(LauncherEventType::e_ServerStarted, EventLevel::e_Info, "", {{c_QuickExitsDetail, "1"}}),
         false, false},
    };
    // A crash counted as the second quick exit goes to neither hook, the first quick exit still
    // reaches both, and a start carrying a quick-exit count is left out as well.
    for (const Case& test : cases)
    {
        // The trace names the event and its quick-exit count, so a failing row can be told apart.
        SCOPED_TRACE(std::string(GetEventName(test.m_Event.m_Type)) + " " +
                     test.m_Event.GetDetail(c_QuickExitsDetail));
        EXPECT_EQ(HookWantsEvent(hooks[0], test.m_Event), test.m_Chat);
        EXPECT_EQ(HookWantsEvent(hooks[1], test.m_Event), test.m_Ops);
    }
}

TEST(HookBodyTest, EachKindCarriesTheServerTheEventAndItsDetails)
{
    // Three dropped messages must show up twice: appended to the text and as a dropped_messages
    // detail.
    const HookMessage message{Event(LauncherEventType::e_ServerCrashed, EventLevel::e_Warning,
                                    "The game server ended unexpectedly after 2 min",
                                    {{"uptime_seconds", "120"}}),
                              "Tovrin \"Test\" Server", 3};
    const auto json = JsonReader::Parse(BuildJsonBody(message));
    ASSERT_TRUE(json) << BuildJsonBody(message);
    EXPECT_EQ((*json)["event"].m_String, "server_crashed");
    EXPECT_EQ((*json)["level"].m_String, "warning");
    EXPECT_EQ((*json)["server"].m_String, "Tovrin \"Test\" Server");
    // The time comes from Event's fixed Unix seconds, written with milliseconds and a Z suffix.
    EXPECT_EQ((*json)["time"].m_String, "2024-03-05T04:00:12.000Z");
    EXPECT_EQ((*json)["text"].m_String,
              "The game server ended unexpectedly after 2 min (3 earlier messages were dropped)");
    EXPECT_EQ((*json)["details"]["uptime_seconds"].m_String, "120");
    EXPECT_EQ((*json)["details"]["dropped_messages"].m_String, "3");

    const auto discord = JsonReader::Parse(BuildDiscordBody(message));
    ASSERT_TRUE(discord) << BuildDiscordBody(message);
    // Discord carries the server name in the plain content and again as the embed title, with each
    // detail as an embed field.
    EXPECT_NE((*discord)["content"].m_String.find("Tovrin \"Test\" Server"), std::string::npos);
    const JsonValue& embed = (*discord)["embeds"][0];
    EXPECT_EQ(embed["title"].m_String, "Tovrin \"Test\" Server");
    EXPECT_EQ(embed["color"].m_Number, 0xE67E22);
    EXPECT_EQ(embed["timestamp"].m_String, "2024-03-05T04:00:12.000Z");
    EXPECT_EQ(embed["fields"][0]["name"].m_String, "uptime_seconds");
    EXPECT_EQ(embed["fields"][0]["value"].m_String, "120");

    const auto slack = JsonReader::Parse(BuildSlackBody(message));
    ASSERT_TRUE(slack) << BuildSlackBody(message);
    // Slack's text must begin with the server name, a colon and then the event text.
    EXPECT_EQ((*slack)["text"].m_String.rfind("Tovrin \"Test\" Server: The game server ended", 0), 0u);
    EXPECT_EQ((*slack)["blocks"][0]["type"].m_String, "section");
}

// Long texts and many details are cut to Discord's documented limits, never refused; a character is never
// cut in half.
TEST(HookBodyTest, DiscordBodiesStayWithinDiscordsLimits)
{
    std::string huge;
    // 3000 repetitions of the 4-unit group make 12000 units, well past every limit checked below.
    for (int i = 0; i < 3000; ++i)
        huge += "\xF0\x9F\x98\x80x\xC3\xA9"; // an emoji (two units), a letter, an accented letter
    std::vector<std::pair<std::string, std::string>> details;
    // Forty details exceed the 25 allowed fields, and each name runs over 256 units.
    for (int i = 0; i < 40; ++i)
        details.emplace_back(std::string(300, 'n') + std::to_string(i), huge);
    // Three shapes are checked: everything oversized; no details with an empty server name; and a
    // short text with oversized details.
    for (const HookMessage& message :
         {HookMessage{Event(LauncherEventType::e_BackupFailed, EventLevel::e_Error, huge, details), huge, 0},
          HookMessage{Event(LauncherEventType::e_BackupFailed, EventLevel::e_Error, huge), "", 0},
          HookMessage{Event(LauncherEventType::e_BackupFailed, EventLevel::e_Error, "short", details), "x",
                      0}})
    {
        const std::string body = BuildDiscordBody(message);
        const auto parsed = JsonReader::Parse(body);
        ASSERT_TRUE(parsed);
        const JsonValue& embed = (*parsed)["embeds"][0];
        EXPECT_LE(Utf16Units((*parsed)["content"].m_String), 2000u);
        EXPECT_LE(Utf16Units(embed["title"].m_String), 256u);
        EXPECT_LE(Utf16Units(embed["description"].m_String), 4096u);
        EXPECT_LE(embed["fields"].m_Array.size(), 25u);
        // The sum over title, description, footer and every field must stay within 6000 units.
        size_t total = Utf16Units(embed["title"].m_String) + Utf16Units(embed["description"].m_String) +
                       Utf16Units(embed["footer"]["text"].m_String);
        for (const JsonValue& field : embed["fields"].m_Array)
        {
            EXPECT_LE(Utf16Units(field["name"].m_String), 256u);
            EXPECT_LE(Utf16Units(field["value"].m_String), 1024u);
            total += Utf16Units(field["name"].m_String) + Utf16Units(field["value"].m_String);
        }
        EXPECT_LE(total, 6000u);
        // Cutting must never empty a part, and the title must stay non-empty even when the server
        // name is empty.
        EXPECT_FALSE(embed["title"].m_String.empty());
        EXPECT_FALSE(embed["description"].m_String.empty());
        // No replacement characters: every cut fell between characters.
        EXPECT_EQ(body.find("\\ufffd"), std::string::npos);
    }
    // Two four-byte characters make 4 units; with room for 3, the first (2 units) is kept whole,
    // the second is not split, and a three-byte ending that counts 1 unit closes the text.
    EXPECT_EQ(CutText("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 3), "\xF0\x9F\x98\x80\xE2\x80\xA6");
    // Text that already fits is returned as it is, with no ending added.
    EXPECT_EQ(CutText("abc", 3), "abc");
}

TEST(HookDeliveryTest, AnswersRetryPauseDisableOrDrop)
{
    struct Case
    {
        DeliveryAnswer m_Answer;
        DeliveryVerdict m_Verdict;
        int64_t m_WaitMs;
    };
    // As the cases use them, an answer gives whether one came, then the status, a Retry-After
    // value, a body and an error text.
    const Case cases[] = {
        {{true, 204}, DeliveryVerdict::e_Sent, 0},
        {{true, 200}, DeliveryVerdict::e_Sent, 0},
        {{false, 0, "", "", "no answer within 10 s"}, DeliveryVerdict::e_Retry, 0},
        {{true, 500}, DeliveryVerdict::e_Retry, 0},
        {{true, 503}, DeliveryVerdict::e_Retry, 0},
        {{true, 429, "7"}, DeliveryVerdict::e_Pause, 7000},
        {{true, 429, "",
          "{\"message\":\"You are being rate limited.\",\"retry_after\":0.25,\"global\":false}"},
         DeliveryVerdict::e_Pause,
         250},
        {{true, 429, "999999"}, DeliveryVerdict::e_Pause, 3'600'000},
        {{true, 429}, DeliveryVerdict::e_Pause, 5000},
        {{true, 401}, DeliveryVerdict::e_Disable, 0},
        {{true, 403}, DeliveryVerdict::e_Disable, 0},
        {{true, 404}, DeliveryVerdict::e_Disable, 0},
        {{true, 400}, DeliveryVerdict::e_Drop, 0},
        {{true, 301}, DeliveryVerdict::e_Drop, 0},
    };
    // A 2xx answer is sent. No answer and a 5xx retry with no extra wait. A 429 pauses for
    // Retry-After seconds (7 → 7000 ms) or the body's retry_after (0.25 → 250 ms), capped at one
    // hour (999999 s → 3600000 ms), and for 5 s when neither is given. 401, 403 and 404 disable
    // the hook, while 400 and 301 drop only the message.
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.m_Answer.m_Status);
        const DeliveryStep step = JudgeAnswer(test.m_Answer);
        EXPECT_EQ(step.m_Verdict, test.m_Verdict);
        EXPECT_EQ(step.m_Wait.count(), test.m_WaitMs);
    }
    // Retry-After may also be a date; this one lies 30 s after the current time passed as the
    // third argument, so the pause is 30000 ms.
    EXPECT_EQ(ParseRetryAfter("Wed, 21 Oct 2015 07:28:30 GMT", "", 1445412480).count(), 30000);
    // The first retry comes within 30 s; five tries in all, with growing pauses.
    EXPECT_EQ(GetRetryPause(1).count(), 2000);
    // By the fourth try the pause has grown to 16 s.
    EXPECT_EQ(GetRetryPause(4).count(), 16000);
    EXPECT_EQ(c_MaxDeliveryTries, 5u);
}

TEST(DiskWatchTest, ALowDiskIsToldOnceUntilItRecovers)
{
    DiskWatch watch;
    // 2ull << 30 is 2 GiB; step(2) and step(3) below show that recovery needs more free space than
    // that.
    watch.SetThreshold(2ull << 30);
    uint64_t free = 10ull << 30;
    // m_Look replaces the real disk query; paths under /other would be a second device, but both
    // watched folders sit on device 1.
    watch.m_Look = [&](const std::string& path) -> std::optional<DiskWatch::DiskFacts>
    {
        // The backups and the base folder share one disk here: one event for both.
        return DiskWatch::DiskFacts{path.starts_with("/other") ? dev_t(2) : dev_t(1), free};
    };
    const std::vector<DiskWatch::Folder> folders = {{"base folder", "/srv/base/"},
                                                    {"backup folder", "/srv/b"}};
    auto now = std::chrono::steady_clock::now();
    // Each step sets the free space, moves the clock one minute past the once-a-minute limit, and
    // returns how many events Check raised.
    const auto step = [&](uint64_t gigabytes)
    {
        free = gigabytes << 30;
        now += std::chrono::minutes(1);
        return watch.Check(now, folders).size();
    };
    EXPECT_EQ(step(10), 0u);
    // Falling to 1 GiB raises one event for the shared disk, not one per folder.
    EXPECT_EQ(step(1), 1u);
    EXPECT_EQ(step(1), 0u) << "once until it recovers";
    EXPECT_EQ(step(2), 0u) << "at the line it has not recovered yet";
    EXPECT_EQ(step(3), 0u);
    EXPECT_EQ(step(1), 1u) << "low again after it recovered";
    // Same time point as the last step, so less than a minute has passed and no look happens.
    EXPECT_TRUE(watch.Check(now, folders).empty()) << "looked at most once a minute";
    watch.SetThreshold(0);
    EXPECT_EQ(step(0), 0u) << "0 turns it off";
    EXPECT_TRUE(LookAtDisk("/tmp/surely/not/made/yet").has_value()) << "the nearest existing folder's disk";
}

TEST(PreviousRunTest, TheMarkerAndTheLogTellHowThePreviousRunEnded)
{
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tovrin-run-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "Logs");
    const std::string base = root.string() + "/";
    const std::string logs = base + "Logs/";
    // With no run marker in the base folder, the previous run counts as ended in order whatever
    // the logs say.
    EXPECT_FALSE(CheckPreviousRun(base, logs, "").has_value()) << "no marker: an orderly end";
    MarkRunStarted(base);
    // The previous run's log, named earlier than the current one, holds the fatal error, the
    // minidump path and the report id.
    std::ofstream(logs + "Tovrin(1.0.17).2024.03.05 04.00.00-0000.txt")
        << "IMPORTANT: Tovrin - Tovrin Started\n"
           "IMPORTANT: ErrorHandling - We got a fatal error. Reporting and quitting.\n"
           "IMPORTANT: BugReport - The minidump was saved as '"
        << base
        << "tovrin(1.0.17).x.dmp'\n"
           "IMPORTANT: ErrorHandling - Crash report 0123456789ABCDEF0123456789ABCDEF sent!\n";
    const std::string current = logs + "Tovrin(1.0.17).2024.03.05 04.01.00-0000.txt";
    // The current log also carries the fatal text but is passed as current, so it must not count.
    std::ofstream(current) << "We got a fatal error. Reporting and quitting.\n";
    auto end = CheckPreviousRun(base, logs, current);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->m_Crashed);
    EXPECT_EQ(end->m_ReportId, "0123456789ABCDEF0123456789ABCDEF");
    // The report file is the minidump's file name with .dmp replaced by .xml, without its folder.
    EXPECT_EQ(end->m_ReportFile, "tovrin(1.0.17).x.xml");

    // Killed: a marker and no fatal error in the log.
    std::ofstream(logs + "Tovrin(1.0.17).2024.03.05 04.00.00-0000.txt")
        << "IMPORTANT: Tovrin - Tovrin Started\n";
    end = CheckPreviousRun(base, logs, current);
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->m_Crashed);
    // MarkRunEnded clears the marker, so the previous-run check returns nothing again.
    MarkRunEnded(base);
    EXPECT_FALSE(CheckPreviousRun(base, logs, current).has_value());
    std::filesystem::remove_all(root);
}
