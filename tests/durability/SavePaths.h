#pragma once

// Every path by which the launcher writes the operator's files, as one table: where it writes, how the old
// file is put in place, the save itself, and the words a failure gives. The full-disk tests run each row
// against faults of the file layer and against a real small disk.

#include <map>
#include <memory>

#include "Backup.h"
#include "DurabilitySupport.h"
#include "SteamCmd.h"
#include "nrv/LogAppender.h"

namespace durability
{

// What a row works on.
struct Scene
{
    explicit Scene(const std::string& base) : m_Rig(base) {}

    Tovrin& Launcher() { return m_Rig.m_Launcher; }
    std::string BackupRoot() { return std::string(Launcher().m_BaseFolder) + "Backups"; }
    std::string BackupFolder() { return BackupRoot() + "/2026.01.01/00.00.00/"; }
    std::string LogFolder() { return std::string(Launcher().m_BaseFolder) + "Logs"; }

    SaveRig m_Rig;
    std::unique_ptr<nrv::LogFileAppender> m_Appender;
    int m_Generation = 0;
    bool m_Recovering = false; // the disk has room again
};

struct SavePath
{
    const char* m_Name;
    // The folder the faults or the small disk cover; it exists once Prepare has run.
    std::string (*m_Folder)(Scene&);
    // The old files, written without faults.
    void (*m_Prepare)(Scene&);
    // One save of new content; false when the launcher reports a failure.
    bool (*m_Save)(Scene&);
    // The start of the log line a failure gives; null when the path has none.
    const char* m_LogLine;
    // The start of the message box a failure shows; null when it shows none.
    const char* m_Box;
};

inline std::string Parent(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string();
}

// A SteamCMD bigger than one write of the file layer, so a disk may fill up in its middle.
inline std::span<const unsigned char> SteamCmdBytes()
{
    static const std::vector<unsigned char> s_Bytes = []
    {
        std::string script = "#!/bin/sh\n# " + std::string(20 * 1024, 'x') + "\nexit 0\n";
        return std::vector<unsigned char>(script.begin(), script.end());
    }();
    return s_Bytes;
}

inline const char* const c_BackedUp[] = {"game.db", "Logs/VorlundSandbox.log",
                                         "Config/WindowsServer/Game.ini", "Config/WindowsServer/Engine.ini",
                                         "Config/WindowsServer/ServerSettings.ini"};

inline bool BackUpAll(Scene& scene)
{
    bool all = true;
    for (const char* file : c_BackedUp)
        all = BackupFile(scene.Launcher().m_SavedFolder, scene.BackupFolder(), file) && all;
    return all;
}

inline void WriteLogLine(Scene& scene, const std::string& text)
{
    nrv::LogEntry entry;
    entry.m_Time = nrv::Timestamp::Now();
    entry.m_Message = text;
    entry.m_Debuglevel = nrv::e_Important;
    entry.m_Category = nrv::e_Tovrin;
    scene.m_Appender->Write(entry, "IMPORTANT: Tovrin - " + text + "\r\n", nrv::LogContext::Get());
    scene.m_Appender->EndBatch();
}

inline const std::vector<SavePath>& SavePaths()
{
    static const std::vector<SavePath> s_Paths = {
        {"INI files", [](Scene& scene) { return Parent(scene.Launcher().m_EngineIni.GetPath()); },
         [](Scene& scene)
         {
             ApplyGeneration(scene.Launcher(), 0, 0);
             scene.Launcher().SaveSettings();
         },
         [](Scene& scene)
         {
             ApplyGeneration(scene.Launcher(), ++scene.m_Generation, 0);
             const size_t boxes = scene.m_Rig.m_Window.GetMessageBoxes().GetHistory().size();
             scene.Launcher().OnCommand(IDC_SAVE, 0);
             return scene.m_Rig.m_Window.GetMessageBoxes().GetHistory().size() == boxes;
         },
         "Failed writing '",
         "Some problem occurred when trying to save the settings: Please look at the log files and report "
         "the "
         "issue."},
        {"modlist.txt", [](Scene& scene) { return Parent(scene.Launcher().m_ModListFile); },
         [](Scene& scene)
         {
             PlaceWorkshopPaks(scene.Launcher());
             scene.Launcher().m_ModList = ModListOf(3);
             scene.Launcher().GenerateModListFile();
         },
         [](Scene& scene)
         {
             scene.Launcher().m_ModList = ModListOf(31 - scene.m_Generation++ % 8);
             scene.Launcher().m_StartPending = true;
             const bool written = scene.Launcher().GenerateModListFile();
             // A failure must also cancel the start.
             return written || scene.Launcher().m_StartPending;
         },
         nullptr, "Could not save "},
        {"steamcmd.exe", [](Scene& scene) { return Parent(scene.Launcher().m_SteamCmdExe); },
         [](Scene& scene) { scene.Launcher().m_SteamCmdProgram = SteamCmdBytes(); },
         [](Scene& scene)
         {
             // Once the disk has room again only the writing is tried: starting the program is not tested
             // here.
             if (scene.m_Recovering)
                 return WriteSteamCmdProgram(scene.Launcher().m_SteamCmdExe, SteamCmdBytes());
             return scene.Launcher().RunSteamCmd();
         },
         "Failed saving SteamCMD.exe to '", nullptr},
        {"backup copies", [](Scene& scene) { return scene.BackupRoot(); },
         [](Scene& scene)
         {
             ApplyGeneration(scene.Launcher(), 0, 0);
             scene.Launcher().SaveSettings();
             const std::string saved = scene.Launcher().m_SavedFolder;
             std::filesystem::create_directories(saved + "Logs");
             WriteFileText(saved + "game.db", std::string(20000, 'd'));
             WriteFileText(saved + "Logs/VorlundSandbox.log", "LogInit: the server started\r\n");
             BackUpAll(scene);
         },
         [](Scene& scene)
         {
             WriteFileText(std::string(scene.Launcher().m_SavedFolder) + "game.db",
                           std::string(30000 + scene.m_Generation++, 'e'));
             return BackUpAll(scene);
         },
         "Could not backup ", nullptr},
        {"log file", [](Scene& scene) { return scene.LogFolder(); },
         [](Scene& scene)
         {
             scene.m_Appender = std::make_unique<nrv::LogFileAppender>();
             WriteLogLine(scene, "Tovrin Started");
         },
         [](Scene& scene)
         {
             const std::string before = ReadFileText(scene.m_Appender->GetPath());
             WriteLogLine(scene, "A long line " + std::string(10000 + scene.m_Generation++, 'l'));
             return ReadFileText(scene.m_Appender->GetPath()).size() > before.size();
         },
         nullptr, nullptr},
    };
    return s_Paths;
}

// Every file below folder with its content.
inline std::map<std::string, std::string> ContentsBelow(const std::string& folder)
{
    std::map<std::string, std::string> contents;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    {
        if (it->is_regular_file(error))
            contents[it->path().string()] = ReadFileText(it->path().string());
    }
    return contents;
}

} // namespace durability
