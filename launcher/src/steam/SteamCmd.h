#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "nrv/String.h"
#include "nrv/Time.h"

// The bytes written as the base folder's steamcmd.exe when it has none; generated from a file at build time.
std::span<const unsigned char> EmbeddedSteamCmd();

// What one SteamCMD run installs and downloads.
struct SteamCmdRequest
{
    nrv::String m_InstallFolder; // the server's folder, without a trailing separator
    uint32_t m_AppId = 0;
    nrv::String m_Branch; // empty for the default branch
    bool m_Validate = false;
    uint32_t m_ClientAppId = 0; // the game's id, under which Workshop items are published
    nrv::String m_ModList;
};

// The parameter text handed to SteamCMD; it starts with a blank, and two blanks follow the quoted folder.
nrv::String BuildSteamCmdParameters(const SteamCmdRequest& request);

// The program followed by the words of the parameter text, each folder and item one word exactly as given.
std::vector<std::string> BuildSteamCmdArguments(const nrv::String& program, const SteamCmdRequest& request);

// Writes the program with its executable bits; a file already at the path is kept as it is. A program cut
// short never appears at the path, because a broken steamcmd.exe would never be replaced.
bool WriteSteamCmdProgram(const nrv::String& path, std::span<const unsigned char> bytes);

// The file that receives one run's output: "SteamCMD_" and the UTC time, in the given folder.
nrv::String GetSteamCmdOutputPath(const nrv::String& logFolder, nrv::Timestamp now);

// A run keeps at most this much of its output, far more than a long update prints; the rest is dropped and
// the file ends with the note, so a flooding SteamCMD cannot fill the disk.
inline constexpr uint64_t e_SteamCmdOutputLimit = 4 << 20;
inline constexpr const char* c_SteamCmdOutputCutNote =
    "\n[Tovrin: SteamCMD's output passed 4 MiB here; the rest of it was not kept]\n";

// True when the file ends with the note, that is, the run's output was cut.
bool IsSteamCmdOutputCut(const nrv::String& path);
