/*
 * Builds SteamCMD's command line from one request, both as text for the log and as separate
 * argument words for the spawn, writes the embedded program when it is missing, names each run's
 * output file and tells whether that output was cut at the limit. RunSteamCmd ties these together:
 * it makes sure the program exists and may run, fills a request from the launcher's settings,
 * starts the child with its output sent to a dated, capped file, and stores the process in
 * m_SteamCmdRun, where RefreshSteamCmdRun polls it.
 */
#include "SteamCmd.h"

#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nrv/IOFile.h"
#include "nrv/Log.h"
#include "nrv/Paths.h"
#include "nrv/StringUtils.h"
#include "os/Spawn.h"

#include "ModList.h"
#include "Tovrin.h"

using nrv::StringUtils::IsInteger;

String BuildSteamCmdParameters(const SteamCmdRequest& request)
{
    // Example: folder "/srv/Game", app 100, empty branch, no validate, mods "42, /x.pak" give '
    // +login anonymous +force_install_dir "/srv/Game"  +app_update 100 -beta default
    // +workshop_download_item <client id> 42 +quit'.
    String parameters = " +login anonymous";
    parameters += " +force_install_dir \"" + request.m_InstallFolder + "\" ";
    parameters.AppendFormat(" +app_update %u", request.m_AppId);
    parameters += " -beta " + (request.m_Branch.empty() ? String("default") : request.m_Branch);
    if (request.m_Validate)
        parameters += " validate";
    // Only integer entries are Workshop items; paths and addresses add no words.
    for (const String& entry : SplitModList(request.m_ModList))
    {
        // Local pak files need no download.
        if (IsInteger(entry))
            parameters.AppendFormat(" +workshop_download_item %u %s", request.m_ClientAppId, entry.c_str());
    }
    parameters += " +quit";
    return parameters;
}

// The same words as the parameter text, made directly: a folder name reaches SteamCMD exactly as the launcher
// uses it, whatever quotes, backslashes or dollars it holds.
std::vector<std::string> BuildSteamCmdArguments(const String& program, const SteamCmdRequest& request)
{
    // Each element is one argv word, the program first, so the folder needs no quotes and nothing
    // in it is split or expanded.
    std::vector<std::string> arguments{program,
                                       "+login",
                                       "anonymous",
                                       "+force_install_dir",
                                       request.m_InstallFolder,
                                       "+app_update",
                                       std::to_string(request.m_AppId),
                                       "-beta",
                                       request.m_Branch.empty() ? std::string("default")
                                                                : std::string(request.m_Branch)};
    if (request.m_Validate)
        arguments.push_back("validate");
    for (const String& entry : SplitModList(request.m_ModList))
    {
        if (IsInteger(entry))
            arguments.insert(arguments.end(),
                             {"+workshop_download_item", std::to_string(request.m_ClientAppId), entry});
    }
    arguments.push_back("+quit");
    return arguments;
}

bool WriteSteamCmdProgram(const String& path, std::span<const unsigned char> bytes)
{
    // An existing file counts as success without its bytes being compared.
    if (nrv::FileExists(path))
        return true;
    // With no bytes, nothing is written, not even the part file.
    if (bytes.empty())
        return false;
    // The bits are set before the file takes its name, so steamcmd.exe is never there without them.
    const String partPath = path + ".part";
    namespace fs = std::filesystem;
    std::error_code error;
    bool written = nrv::WriteWholeFile(partPath, bytes.data(), bytes.size());
    if (written)
    {
        // The error_code overload reports a failure through error instead of throwing; the mode
        // becomes exactly rwxr-xr-x.
        fs::permissions(partPath.c_str(),
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace, error);
        // The rename happens only after the bits were set.
        written = !error && nrv::MoveFileTo(partPath, path);
    }
    // Any failure, of the write, the bits or the rename, removes the part file.
    if (!written)
        nrv::DeleteFileAt(partPath);
    return written;
}

String GetSteamCmdOutputPath(const String& logFolder, nrv::Timestamp now)
{
    char stamp[32] = {};
    // The stamp is 19 characters, so 32 bytes leave room for the terminator.
    nrv::Timestamp::Format(now, stamp, sizeof(stamp), "%Y-%m-%d_%H-%M-%S", false);
    // logFolder is joined as is, so it must already end with a separator.
    return logFolder + "SteamCMD_" + stamp + ".log";
}

bool IsSteamCmdOutputCut(const String& path)
{
    const std::string_view note = c_SteamCmdOutputCutNote;
    // O_NOFOLLOW makes a link at the path give false; O_NONBLOCK keeps a FIFO from blocking the
    // open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    std::string tail(note.size(), '\0');
    struct stat info
    {
    };
    // A short read, a file smaller than the note or anything that is not a regular file counts as
    // not cut.
    const bool cut = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                     info.st_size >= static_cast<off_t>(note.size()) &&
                     pread(fd, tail.data(), tail.size(), info.st_size - static_cast<off_t>(note.size())) ==
                         static_cast<ssize_t>(note.size()) &&
                     tail == note;
    close(fd);
    return cut;
}

namespace
{

// Writes the program into the base folder when it is missing; false (logged) when that fails.
bool ProvideSteamCmd(const Tovrin& launcher)
{
    if (nrv::FileExists(launcher.m_SteamCmdExe))
        return true;
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "'%s' does not exist, going to create it",
            launcher.m_SteamCmdExe.c_str());
    if (!nrv::CreateDirectoryPath(launcher.m_BaseFolder))
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Failed accessing/creating the directory '%s",
                launcher.m_BaseFolder.c_str());
        return false;
    }
    if (!WriteSteamCmdProgram(launcher.m_SteamCmdExe, launcher.m_SteamCmdProgram))
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Failed saving SteamCMD.exe to '%s",
                launcher.m_SteamCmdExe.c_str());
        return false;
    }
    return true;
}

// SteamCMD has no window of its own here, so its output goes to a dated file beside the launcher's logs.
String PrepareOutputFile(const String& logFolder)
{
    // An empty path means no output file; RefreshSteamCmdRun then skips the check for a cut.
    if (!nrv::CreateDirectoryPath(logFolder))
        return String();
    return GetSteamCmdOutputPath(logFolder, nrv::Timestamp::Now());
}

} // namespace

bool Tovrin::RunSteamCmd()
{
    // Both checks come before any state changes, so a refusal leaves the validate tick as it was.
    if (!ProvideSteamCmd(*this) || !MayRunProgram(m_SteamCmdExe))
        return false;

    SteamCmdRequest request;
    // The game folder name is appended directly, so m_BaseFolder has to end with a separator.
    request.m_InstallFolder = m_BaseFolder + m_GameFolderName;
    request.m_AppId = m_SteamAppId;
    request.m_Branch = m_Branch;
    request.m_Validate = m_ValidateOnce;
    request.m_ClientAppId = m_SteamClientAppId;
    request.m_ModList = m_ModList;
    // Validation is slow; it runs once per request.
    if (m_ValidateOnce)
    {
        // Cleared before the spawn, so a start that fails does not validate again next time.
        m_ValidateOnce = false;
        SetChecked(IDC_VALIDATE, false);
    }
    // This text only goes to the log; the spawn uses the argument words.
    const String parameters = BuildSteamCmdParameters(request);
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Starting SteamCMD with '%s'", parameters.c_str());

    os::SpawnOptions options;
    options.m_OutputFile = PrepareOutputFile(GetLogFolder());
    options.m_OutputLimit = e_SteamCmdOutputLimit;
    options.m_OutputCutNote = c_SteamCmdOutputCutNote;
    // Started as our own child, so the launcher sees it end, and how, even when it ends at once.
    auto process = std::make_unique<os::ChildProcess>(
        os::ChildProcess::Start(BuildSteamCmdArguments(m_SteamCmdExe, request), options));
    if (!process->IsStarted())
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "SteamCMD did not start: %s",
                process->GetStartResult().m_Message.c_str());
        ShowMessageBox(
            MB_ICONINFORMATION,
            "Failed running SteamCMD.exe, please check that the executable is present in the '%s' folder, "
            "or use -basefolder to point to the correct location.",
            m_BaseFolder.c_str());
        // A failed start leaves m_SteamCmdRun as it was.
        return false;
    }
    m_SteamCmdRun.m_Process = std::move(process);
    m_SteamCmdRun.m_OutputFile = options.m_OutputFile;
    // Clearing the exit code and the logged flag makes CheckUpdateOutcome and the cut warning
    // refer to this run alone.
    m_SteamCmdRun.m_ExitCode.reset();
    m_SteamCmdRun.m_OutputCutLogged = false;
    RefreshWindow();
    return true;
}
