#pragma once

// Where things live in a stand-in installation and in the build folder.
namespace standin
{
// Relative to the installation root.
inline constexpr const char* kStartProgram = "VorlundSandboxServer.exe";
inline constexpr const char* kBinaryFolder = "VorlundSandbox/Binaries/Win64/";
inline constexpr const char* kServerBinary =
    "VorlundSandbox/Binaries/Win64/VorlundSandboxServer-Win64-Test.exe";
inline constexpr const char* kVersionLibrary = "VorlundSandbox/Binaries/Win64/Nerivane.dll";
inline constexpr const char* kVersionFile = "VorlundSandbox/Binaries/Win64/Nerivane.version";
inline constexpr const char* kSavedFolder = "VorlundSandbox/Saved/";
inline constexpr const char* kConfigFolder = "VorlundSandbox/Saved/Config/WindowsServer/";
inline constexpr const char* kLogsFolder = "VorlundSandbox/Saved/Logs/";
inline constexpr const char* kLogFile = "VorlundSandbox/Saved/Logs/VorlundSandbox.log";
inline constexpr const char* kDatabase = "VorlundSandbox/Saved/game.db";
inline constexpr const char* kModsFolder = "VorlundSandbox/Mods/";
inline constexpr const char* kModList = "VorlundSandbox/Mods/modlist.txt";
inline constexpr const char* kServerKnobFile = "standin.conf";

// Names of the built programs in build/bin.
inline constexpr const char* kBuiltServer = "standin-server";
inline constexpr const char* kBuiltStart = "standin-start";
inline constexpr const char* kBuiltVersionLibrary = "libstandin-nerivane.so";

// Versions the stand-in SteamCMD installs per branch (the installer uses the default branch's).
inline constexpr const char* kDefaultRevision = "50121";
inline constexpr const char* kDefaultSnapshot = "Stable-0.9.3";
inline constexpr const char* kTestLiveRevision = "50244";
inline constexpr const char* kTestLiveSnapshot = "TestLive-0.9.4";
} // namespace standin
