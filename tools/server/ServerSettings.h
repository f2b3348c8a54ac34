#pragma once

#include <string>

namespace standin
{
class GameLog;

// The settings the server takes from Engine.ini, ServerSettings.ini and Game.ini at its start.
struct ServerSettings
{
    std::string m_ServerName;
    std::string m_ServerPassword;
    std::string m_AdminPassword;
    int m_GamePort = 7777;
    int m_QueryPort = 27015;
    int m_MaxTickRate = 30;
    int m_MaxPlayers = 30;
    int m_Region = 0;
    bool m_BattlEye = false;
    bool m_Vac = false;
    bool m_RconEnabled = false;
    int m_RconPort = 25575;
    std::string m_RconPassword;
    int m_RconMaxKarma = 60;
};

// Reads the three files from the configuration folder (ending with '/'); a missing file leaves its defaults
// and is logged.
ServerSettings ReadServerSettings(const std::string& configFolder, GameLog& log);
// Logs what the server took. Passwords only as "set" or "none".
void LogServerSettings(const ServerSettings& settings, GameLog& log);
// Mounts the paks named in modlist.txt: one full path per line; each one found or missing is logged.
void LoadMods(const std::string& modListPath, GameLog& log);
} // namespace standin
