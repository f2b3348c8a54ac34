// The stand-in reads its INI files the way the game does: after the launcher has rewritten them several times
// (old definitions blanked, headers repeated), the server takes the last saved values and keeps the lines the
// launcher knows nothing about.
#include <filesystem>

#include "StandinLauncherTest.h"

namespace
{
using StandinSettingsTest = StandinLauncherTest;

struct SavedRound
{
    const char* m_ServerName;
    const char* m_MaxPlayers;
    const char* m_ServerPassword;
};

constexpr const char* c_WorkshopItem = "2870146";
} // namespace

TEST_F(StandinSettingsTest, ServerTakesTheLastOfSeveralSavesAndKeepsItsOwnLines)
{
    Tovrin& launcher = m_Test.m_Launcher;
    nrv::HeadlessBackend& window = m_Test.m_Window;
    EXPECT_EQ(window.GetControlText(IDC_SERVER_NAME), "Shipped Name");

    // A local pak and a downloaded Workshop item for the mod list of the last round.
    const std::string localPak = m_Base.Path().string() + "/Local-Map.pak";
    const std::string itemFolder = launcher.m_WorkshopFolder + c_WorkshopItem;
    std::filesystem::create_directories(itemFolder);
    const std::string itemPak = itemFolder + "/" + c_WorkshopItem + "-Core.pak";
    WriteText(localPak, "pak");
    WriteText(itemPak, "pak");

    const SavedRound rounds[] = {
        {"First Name", "12", "alpha-secret-1"},
        {"Second Name", "25", ""},
        {"Vorlund Contract Server", "42", "omega-secret-3"},
    };
    StandinPorts ports;
    for (const SavedRound& round : rounds)
    {
        ports = FindFreePorts();
        ASSERT_NE(ports.m_Game, 0);
        ASSERT_TRUE(window.TypeText(IDC_SERVER_NAME, round.m_ServerName));
        ASSERT_TRUE(window.TypeText(IDC_MAX_PLAYERS, round.m_MaxPlayers));
        ASSERT_TRUE(window.TypeText(IDC_SERVER_PASSWORD, round.m_ServerPassword));
        ASSERT_TRUE(window.TypeText(IDC_GAME_PORT, std::to_string(ports.m_Game)));
        ASSERT_TRUE(window.TypeText(IDC_QUERY_PORT, std::to_string(ports.m_Query)));
        ASSERT_TRUE(window.TypeText(IDC_MOD_LIST, localPak + "," + c_WorkshopItem));
        ASSERT_TRUE(launcher.SaveSettings());
        // The refresh after a save reads the files back, as the 5-second timer does.
        m_Test.Refresh();
        EXPECT_EQ(window.GetControlText(IDC_SERVER_NAME), round.m_ServerName);
    }
    EXPECT_TRUE(window.GetMessageBoxes().GetHistory().empty());

    const std::string engine = ReadText(launcher.m_EngineIni.GetPath());
    EXPECT_GE(CountOf(engine, "[OnlineSubsystem]"), 3u) << "each save appends fresh headers";
    EXPECT_EQ(CountOf(engine, "ServerName="), 1u) << "older definitions are blanked";
    EXPECT_NE(engine.find("[Core.Log]\r\nLogNet=Warning\r\n"), std::string::npos);
    EXPECT_NE(ReadText(launcher.m_ServerSettingsIni.GetPath()).find("PvPEnabled=True\r\n"),
              std::string::npos);

    ASSERT_TRUE(StartAndWaitUntilUp()) << GameLog();
    const std::string log = GameLog();
    const std::string game = std::to_string(ports.m_Game);
    const std::string query = std::to_string(ports.m_Query);
    const std::string raw = std::to_string(ports.m_Game + 1);
    for (const std::string& line : {
             std::string("LogInit: Server name: 'Vorlund Contract Server'"),
             std::string("LogInit: Server password: set"),
             std::string("LogInit: Max players: 42, max tick rate: 30, region: 1"),
             "LogNet: Game port: " + game + ", raw UDP port: " + raw + ", query port: " + query,
             "LogNet: Listening on UDP ports " + game + ", " + raw + " and " + query,
             std::string("LogRcon: Rcon: off"),
             "LogPakFile: Mounted pak '" + localPak + "'",
             "LogPakFile: Mounted pak '" + itemPak + "'",
             std::string("LogPakFile: 2 mod pak(s) mounted"),
         })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(UdpBindError(ports.m_Game), EADDRINUSE);

    // Passwords reach the files the server reads, never a log.
    for (const char* secret : {"alpha-secret-1", "omega-secret-3"})
    {
        EXPECT_EQ(log.find(secret), std::string::npos);
        EXPECT_EQ(m_LauncherLog.Count(secret), 0u);
    }
}
