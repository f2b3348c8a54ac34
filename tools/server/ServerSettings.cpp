#include "ServerSettings.h"

#include "Files.h"
#include "GameLog.h"
#include "IniFile.h"
#include "Knobs.h"

namespace standin
{
static IniFile LoadIni(const std::string& path, GameLog& log)
{
    IniFile file;
    // A failed load still returns the empty file, so the caller reads defaults from it rather than
    // stopping.
    if (!file.Load(path))
        log.Write("LogConfig", "Warning: " + path + " not found, using defaults");
    return file;
}

ServerSettings ReadServerSettings(const std::string& configFolder, GameLog& log)
{
    ServerSettings settings;
    IniFile engine = LoadIni(configFolder + "Engine.ini", log);
    settings.m_ServerName = engine.GetString("OnlineSubsystem", "ServerName", "");
    settings.m_ServerPassword = engine.GetString("OnlineSubsystem", "ServerPassword", "");
    // The raw UDP port is the game port + 1, so the game port stops one short of the top.
    settings.m_GamePort = static_cast<int>(engine.GetInt("URL", "Port", settings.m_GamePort, 1, 65534));
    // Unlike the game port, the query port may use the top port, 65535, because nothing is derived
    // from it.
    settings.m_QueryPort = static_cast<int>(
        engine.GetInt("OnlineSubsystemSteam", "GameServerQueryPort", settings.m_QueryPort, 1, 65535));
    settings.m_MaxTickRate = static_cast<int>(engine.GetInt(
        "/Script/OnlineSubsystemUtils.IpNetDriver", "NetServerMaxTickRate", settings.m_MaxTickRate, 1, 1000));

    IniFile server = LoadIni(configFolder + "ServerSettings.ini", log);
    settings.m_AdminPassword = server.GetString("ServerSettings", "AdminPassword", "");
    // The region is bounded to 0 through 5, with default 0.
    settings.m_Region = static_cast<int>(server.GetInt("ServerSettings", "serverRegion", 0, 0, 5));
    settings.m_BattlEye = server.GetBool("ServerSettings", "IsBattlEyeEnabled", false);
    settings.m_Vac = server.GetBool("ServerSettings", "IsVACEnabled", false);

    IniFile game = LoadIni(configFolder + "Game.ini", log);
    // The default is the struct's 30, with bounds 1 to 70.
    settings.m_MaxPlayers = static_cast<int>(
        game.GetInt("/Script/Engine.GameSession", "MaxPlayers", settings.m_MaxPlayers, 1, 70));
    settings.m_RconEnabled = game.GetBool("RconPlugin", "RconEnabled", false);
    settings.m_RconPort =
        static_cast<int>(game.GetInt("RconPlugin", "RconPort", settings.m_RconPort, 1, 65535));
    settings.m_RconPassword = game.GetString("RconPlugin", "RconPassword", "");
    // The default of 60 is passed literally; it equals the struct's initial value.
    settings.m_RconMaxKarma = static_cast<int>(game.GetInt("RconPlugin", "RconMaxKarma", 60, 0, 1000000));
    return settings;
}

static const char* SetOrNone(const std::string& password)
{
    // Passwords never reach the log; only whether each one is empty is shown.
    return password.empty() ? "none" : "set";
}

void LogServerSettings(const ServerSettings& settings, GameLog& log)
{
    log.Write("LogInit", "Server name: '" + settings.m_ServerName + "'");
    log.Write("LogInit", std::string("Server password: ") + SetOrNone(settings.m_ServerPassword) +
                             ", admin password: " + SetOrNone(settings.m_AdminPassword));
    log.Write("LogInit", "Max players: " + std::to_string(settings.m_MaxPlayers) +
                             ", max tick rate: " + std::to_string(settings.m_MaxTickRate) +
                             ", region: " + std::to_string(settings.m_Region));
    log.Write("LogInit", std::string("BattlEye: ") + (settings.m_BattlEye ? "on" : "off") +
                             ", VAC: " + (settings.m_Vac ? "on" : "off"));
    // The raw UDP port is not read from any file; it is printed as the game port + 1, so 7777
    // gives 7778.
    log.Write("LogNet", "Game port: " + std::to_string(settings.m_GamePort) +
                            ", raw UDP port: " + std::to_string(settings.m_GamePort + 1) +
                            ", query port: " + std::to_string(settings.m_QueryPort));
    // With the remote console off, its port, password state and karma are not logged at all.
    if (settings.m_RconEnabled)
        log.Write("LogRcon", "Rcon: on, port " + std::to_string(settings.m_RconPort) +
                                 ", password: " + SetOrNone(settings.m_RconPassword) +
                                 ", max karma: " + std::to_string(settings.m_RconMaxKarma));
    else
        log.Write("LogRcon", "Rcon: off");
}

// Each listed path is only checked for existence; "mounting" here means logging it and counting
// it.
void LoadMods(const std::string& modListPath, GameLog& log)
{
    std::string text;
    if (!ReadWholeFile(modListPath, text))
    {
        log.Write("LogPakFile", "No mod list at " + modListPath + ", no mods loaded");
        return;
    }
    int mounted = 0;
    size_t start = 0;
    while (start < text.size())
    {
        // The text is split at either CR or LF, so CRLF line ends yield an empty piece between
        // them, which the empty check skips. For example, "a\r\nb" gives "a", "" and "b".
        size_t end = text.find_first_of("\r\n", start);
        std::string path =
            Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // When no separator is left, start jumps to the end, so the loop stops after this last
        // piece, even without a final newline.
        start = end == std::string::npos ? text.size() : end + 1;
        if (path.empty())
            continue;
        if (IsFile(path))
        {
            log.Write("LogPakFile", "Mounted pak '" + path + "'");
            ++mounted;
        }
        else
            log.Write("LogPakFile", "Warning: pak not found '" + path + "'");
    }
    // The count covers only the paks that were found; missing ones are logged above but not
    // counted.
    log.Write("LogPakFile", std::to_string(mounted) + " mod pak(s) mounted");
}
} // namespace standin
