// Our query client against the stand-in server's query knobs and against hostile peers: each query ends
// within its bound with the right result.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "QueryPeer.h"
#include "QueryServer.h"
#include "ServerQuery.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr auto c_Bound = 2000ms;

struct Outcome
{
    ServerQuery::Result m_Result;
    Clock::duration m_Took;
};

// Steps the query as the supervisor would, only more often.
Outcome RunQuery(uint16_t port, const std::string& address = "127.0.0.1")
{
    ServerQuery query;
    query.m_Bound = c_Bound;
    const auto start = Clock::now();
    if (query.Begin(address, port, start))
        while (!query.Step(Clock::now()))
            std::this_thread::sleep_for(20ms);
    return {query.GetResult(), Clock::now() - start};
}

std::vector<std::string> Names(const ServerQuery::Result& result)
{
    std::vector<std::string> names;
    if (result.m_Players)
        for (const QueryPlayer& player : *result.m_Players)
            names.push_back(player.m_Name);
    return names;
}

} // namespace

TEST(QueryClient, ReadsTheStandinAsItIsSet)
{
    struct Case
    {
        const char* m_Knobs;
        std::vector<std::string> m_Players;
    } cases[] = {
        {"", {"Aldric", "Brynja"}},                       // the challenge, as current servers ask for it
        {"query_no_challenge=1\n", {"Aldric", "Brynja"}}, // old servers
        {"query_split=3\nquery_players=Ana,Bo,Cy\n", {"Ana", "Bo", "Cy"}},
        {"query_delay_ms=600\nquery_players=\n", {}}, // slow, but within the bound
    };
    for (const Case& c : cases)
    {
        QueryServer server;
        ASSERT_TRUE(server.Start(c.m_Knobs, true, "[OnlineSubsystem]\r\nServerName=Vorlund Test\r\n"));
        const Outcome outcome = RunQuery(server.QueryPort());
        ASSERT_TRUE(outcome.m_Result.m_Answered) << c.m_Knobs << outcome.m_Result.m_Error;
        EXPECT_EQ(outcome.m_Result.m_Info.m_Name, "Vorlund Test") << c.m_Knobs;
        EXPECT_EQ(outcome.m_Result.m_Info.m_Players, static_cast<int32_t>(c.m_Players.size())) << c.m_Knobs;
        EXPECT_EQ(outcome.m_Result.m_Info.m_MaxPlayers, 24) << c.m_Knobs;
        EXPECT_EQ(Names(outcome.m_Result), c.m_Players) << c.m_Knobs;
        EXPECT_LT(outcome.m_Took, c_Bound + 500ms) << c.m_Knobs;
    }
}

TEST(QueryClient, ServerThatDoesNotAnswerSoundlyEndsUnansweredWithinTheBound)
{
    for (const char* knobs : {"query_silent=1\n", "query_garbage=1\n", "query_delay_ms=5000\n"})
    {
        QueryServer server;
        ASSERT_TRUE(server.Start(knobs));
        const Outcome outcome = RunQuery(server.QueryPort());
        EXPECT_FALSE(outcome.m_Result.m_Answered) << knobs;
        EXPECT_FALSE(outcome.m_Result.m_Error.empty()) << knobs;
        EXPECT_FALSE(outcome.m_Result.m_Players) << knobs;
        EXPECT_GE(outcome.m_Took, c_Bound) << knobs;
        EXPECT_LT(outcome.m_Took, c_Bound + 500ms) << knobs;
    }
}

// The operator's default: no Multihome, the server on all addresses, the query to loopback.
TEST(QueryClient, ServerOnAllAddressesAnswersOnLoopback)
{
    QueryServer server;
    ASSERT_TRUE(server.Start("", false));
    const Outcome outcome = RunQuery(server.QueryPort());
    ASSERT_TRUE(outcome.m_Result.m_Answered) << outcome.m_Result.m_Error;
    EXPECT_EQ(outcome.m_Result.m_Info.m_Name, "Shipped Name");
}

TEST(QueryClient, NothingListeningEndsAtOnce)
{
    // A port that was free a moment ago: the kernel says so with an ICMP error.
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length);
    close(probe);
    const Outcome outcome = RunQuery(ntohs(local.sin_port));
    EXPECT_FALSE(outcome.m_Result.m_Answered);
    EXPECT_LT(outcome.m_Took, 1000ms) << outcome.m_Result.m_Error;
    EXPECT_FALSE(RunQuery(1, "not an address").m_Result.m_Answered);
}

TEST(QueryClient, FloodOfDatagramsIsRefusedWithinTheBound)
{
    FakePeer flood(
        [](int own, int, const sockaddr_in& from)
        {
            const std::string junk(1200, '\xFF');
            for (int i = 0; i < 3000; ++i)
                SendTo(own, from,
                       i % 2 ? junk : std::string("\xFE\xFF\xFF\xFF\x01\x00\x00\x00\x10\x00\xe0\x04x", 13));
        });
    const Outcome outcome = RunQuery(flood.Port());
    EXPECT_FALSE(outcome.m_Result.m_Answered);
    EXPECT_LT(outcome.m_Took, c_Bound + 500ms);
}

TEST(QueryClient, AnswersFromAnotherPortAreNotTaken)
{
    // A sound answer to A2S_INFO, sent from a socket other than the one asked.
    FakePeer elsewhere([](int, int other, const sockaddr_in& from)
                       { SendTo(other, from, InfoAnswer("Spoof", 5, 10)); });
    const Outcome outcome = RunQuery(elsewhere.Port());
    EXPECT_FALSE(outcome.m_Result.m_Answered);
    EXPECT_GE(outcome.m_Took, c_Bound);
}

// One client queries again and again, as the health check does: the socket and the challenge are kept, and an
// answer that came after a query had ended is not taken for the next one.
TEST(QueryClient, LaterQueriesReuseTheChallengeButNotLateAnswers)
{
    QueryServer server;
    ASSERT_TRUE(server.Start("query_delay_ms=2600\nquery_no_challenge=1\n"));
    ServerQuery query;
    query.m_Bound = c_Bound;
    const auto run = [&]
    {
        if (query.Begin("127.0.0.1", server.QueryPort(), Clock::now()))
            while (!query.Step(Clock::now()))
                std::this_thread::sleep_for(20ms);
        return query.GetResult().m_Answered;
    };
    EXPECT_FALSE(run());
    // The first query's answers arrive now, between the two queries.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(run()) << "a late answer was taken for a new query";

    QueryServer quick;
    ASSERT_TRUE(quick.Start(""));
    ServerQuery again;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(again.Begin("127.0.0.1", quick.QueryPort(), Clock::now()));
        while (!again.Step(Clock::now()))
            std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(again.GetResult().m_Answered) << i << again.GetResult().m_Error;
        EXPECT_EQ(again.GetResult().m_Players.value_or(std::vector<QueryPlayer>{}).size(), 2u) << i;
    }
}
