// gamedig, the query tool operators and server lists use, reads the stand-in as a Valve-protocol server: the
// name, players and maximum it reports match the stand-in's settings, with the challenge and split answers.
#include <gtest/gtest.h>

#include <filesystem>

#include "QueryServer.h"
#include "os/Spawn.h"

namespace
{
std::string Gamedig()
{
    return std::string(GAMEDIG_DIR) + "/gamedig";
}
} // namespace

TEST(Gamedig, ReadsTheStandin)
{
    if (!std::filesystem::exists(Gamedig()))
        GTEST_SKIP() << "gamedig is not installed (scripts/gamedig.sh)";
    for (const char* knobs :
         {"", "query_split=3\n", "query_no_challenge=1\n", "query_split=2\nquery_players=\n"})
    {
        QueryServer server;
        ASSERT_TRUE(server.Start(knobs, true, "[OnlineSubsystem]\r\nServerName=Vorlund Gamedig\r\n"));
        const std::string output = server.Root() + "gamedig.json";
        os::SpawnOptions options;
        options.m_OutputFile = output;
        const os::RunResult run = os::RunAndWait(
            {Gamedig(), "--type", "protocol-valve", "127.0.0.1:" + std::to_string(server.QueryPort())}, 30000,
            options);
        ASSERT_EQ(run.m_Outcome, os::RunResult::e_Exited) << knobs;
        const std::string json = ReadText(output);
        const bool none = std::string(knobs).find("query_players=") != std::string::npos;
        EXPECT_NE(json.find("\"name\":\"Vorlund Gamedig\""), std::string::npos) << knobs << json;
        EXPECT_NE(json.find("\"maxplayers\":24"), std::string::npos) << knobs << json;
        EXPECT_NE(json.find(none ? "\"numplayers\":0" : "\"numplayers\":2"), std::string::npos)
            << knobs << json;
        if (!none)
        {
            EXPECT_NE(json.find("{\"name\":\"Aldric\""), std::string::npos) << knobs << json;
            EXPECT_NE(json.find("{\"name\":\"Brynja\""), std::string::npos) << knobs << json;
        }
    }
}
