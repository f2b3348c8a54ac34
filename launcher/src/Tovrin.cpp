/*
 * Builds the launcher object and takes it through start-up and shutdown. The constructor picks the
 * default base and game folders and ties the notifier and metrics to the event list. Run tightens
 * the file mask and applies the command-line options before the base application runs. StartServer
 * calls StartUp, which derives every path from the two folders, takes the instance lock, reads the
 * launcher settings and looks for a server running from elsewhere. It then opens the control
 * channel and window, runs the message loop, and tears these down in reverse order.
 */
#include "Tovrin.h"

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

#include "AgonesReporter.h"
#include "ControlChannel.h"
#include "InstalledFiles.h"
#include "Metrics.h"
#include "Notifier.h"
#include "ServerHealth.h"
#include "StatusPanel.h"
#include "nrv/Log.h"
#include "nrv/Paths.h"
#include "nrv/StringUtils.h"
#include "os/InstanceLock.h"
#include "os/Spawn.h"
#include "UpdateChecker.h"
#include "WineRunner.h"

Tovrin* g_Launcher = nullptr;

String GetDefaultBaseFolder()
{
    // getenv yields null when HOME is unset, and that null is passed on as is.
    return DefaultBaseFolderFor(nrv::StringUtils::GetDirectoryPart(nrv::GetModuleFilePath()), std::getenv("HOME"));
}

Tovrin::Tovrin() : m_Health(std::make_unique<ServerHealth>())
{
    m_BaseFolder = GetDefaultBaseFolder();
    // The same characters are trimmed from -gamefolder below, so the name never begins or ends
    // with a blank or separator before it is joined into paths.
    m_GameFolderName = nrv::StringUtils::TrimCharacters("VorlundDedicatedServer", " \t\r\n\\/");
    // The admin and remote console passwords.
    m_ServerSettingsIni.SetOwnerOnly(true);
    m_GameIni.SetOwnerOnly(true);
    m_Notifier = std::make_unique<Notifier>();
    m_Metrics = std::make_unique<Metrics>();
    // Both handlers capture this and reach objects it owns, so they are valid only while the
    // launcher lives.
    m_Events.Subscribe([this](const LauncherEvent& event) { m_Notifier->Notify(event, m_ServerName); });
    m_Events.Subscribe([this](const LauncherEvent& event) { m_Metrics->OnEvent(event); });
    m_Updates = std::make_unique<UpdateChecker>(m_Events);
}

Tovrin::~Tovrin() = default;

int Tovrin::Run(int argc, char** argv, char** envp)
{
    // What we and our children (SteamCMD installing the server) create stays writable by its owner only: the
    // launcher refuses to run a program that others may change.
    umask(umask(0) | S_IWGRP | S_IWOTH);
    // Options come first: FixInstallationLayout later reads the folders and client id they set.
    ApplyLauncherOptions(argc, argv);
    return nrv::Application::Run(argc, argv, envp);
}

// Same scan as the engine's: the argument before each position is the option, so an option counts only when a
// value follows it, and a recognised option consumes that value.
void Tovrin::ApplyLauncherOptions(int argc, char** argv)
{
    // i points at the value. For "prog -steamid 5 -x", the pass sees (prog, -steamid) and steps
    // one, then takes (-steamid, 5) and jumps two to i = 4, where the loop ends; the last -x has
    // no value and is never looked at.
    for (int i = 1; i < argc;)
    {
        const String option = argv[i - 1];
        const char* value = argv[i];
        if (option.empty() || option[0] != '-')
        {
            ++i;
            continue;
        }
        if (option == "-steamid")
        {
            m_SteamAppId = static_cast<uint32_t>(std::atoi(value));
            NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Using command line option: -steamid %d",
                    int(m_SteamAppId));
        }
        else if (option == "-steamidclient")
        {
            m_SteamClientAppId = static_cast<uint32_t>(std::atoi(value));
            NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Using command line option: -steamidclient %d",
                    int(m_SteamClientAppId));
        }
        else if (option == "-gamefolder")
        {
            m_GameFolderName = nrv::StringUtils::TrimCharacters(value, " \t\r\n\\/");
            NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Using command line option: -gamefolder %s",
                    m_GameFolderName.c_str());
        }
        else if (option == "-basefolder")
        {
            // The trailing '/' lets the layout append names directly.
            m_BaseFolder = nrv::StringUtils::EnsureTrailingSeparator(value, '/');
            NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Using command line option: -basefolder %s",
                    m_BaseFolder.c_str());
        }
        else
        {
            ++i;
            continue;
        }
        i += 2;
    }
}

void Tovrin::RequestShutdown()
{
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Tovrin shutdown initiated");
}

// The process search compares against the kernel's image paths, which are absolute, canonical and free of
// doubled separators: the base folder is written the same way, or a running SteamCMD or server would go
// unseen.
String CanonicalFolder(const String& folder)
{
    std::error_code error;
    // weakly_canonical resolves links and dot components in the part that exists and keeps the
    // rest, so a folder not yet created still works.
    std::filesystem::path path =
        std::filesystem::weakly_canonical(std::filesystem::absolute(folder.c_str()), error);
    // On error the folder stays as given, with no separator added.
    if (error)
        return folder;
    return nrv::StringUtils::EnsureTrailingSeparator(path.string(), '/');
}

void Tovrin::FixInstallationLayout()
{
    // Made canonical first, so every path derived below shares that form.
    m_BaseFolder = CanonicalFolder(m_BaseFolder);
    m_SteamCmdExe = m_BaseFolder + "steamcmd.exe";
    m_ServerRoot = nrv::StringUtils::EnsureTrailingSeparator(m_BaseFolder + m_GameFolderName, '/');
    m_ServerLauncherExe = m_ServerRoot + "VorlundSandboxServer.exe";
    m_ServerBinaryExe =
        m_ServerRoot + "VorlundSandbox/Binaries/Win64/" + "VorlundSandboxServer-Win64-Test.exe";
    m_EngineDll = m_ServerRoot + "VorlundSandbox/Binaries/Win64/Nerivane.dll";
    m_SavedFolder = m_ServerRoot + "VorlundSandbox/Saved/";
    m_GameLogFile = m_SavedFolder + "Logs/VorlundSandbox.log";
    m_EngineIni.SetPath(m_SavedFolder + "Config/WindowsServer/Engine.ini");
    m_ServerSettingsIni.SetPath(m_SavedFolder + "Config/WindowsServer/ServerSettings.ini");
    m_GameIni.SetPath(m_SavedFolder + "Config/WindowsServer/Game.ini");
    m_ModsFolder = m_ServerRoot + "VorlundSandbox/Mods/";
    m_ModListFile = m_ModsFolder + "modlist.txt";
    // Named by the client app id; the default gives ".../content/517930/".
    m_WorkshopFolder =
        m_ServerRoot + "steamapps/workshop/content/" + std::to_string(m_SteamClientAppId) + "/";
}

// The lock file lies in the base folder itself, so two launchers of one installation exclude each other
// whatever their environment. The folder is checked as the operator named it: resolving it first would
// follow a final symbolic link.
bool Tovrin::AcquireInstanceLock(const String& givenFolder)
{
    // Used only in the log line, with each '/' turned into '_'.
    String name = "Tovrin-" + m_BaseFolder;
    nrv::StringUtils::ReplaceCharacter(name, '/', '_');
    // The lock file lies inside the folder, so the folder is made first.
    nrv::CreateDirectoryPath(m_BaseFolder);
    auto lock = std::make_unique<os::InstanceLock>();
    const os::InstanceLock::Result result = lock->Acquire(givenFolder);
    if (result.m_Outcome == os::InstanceLock::e_Held)
    {
        NRV_LOG(nrv::e_CodeError, nrv::e_Tovrin,
                "%s already exists (another Tovrin is already running for this installation)", name.c_str());
        ShowMessageBox(MB_ICONERROR, "There's already a Tovrin running for this Game Server Installation "
                                     "location.\r\nThe program will now quit.");
        return false;
    }
    if (result.m_Outcome != os::InstanceLock::e_Acquired)
    {
        NRV_LOG(nrv::e_CodeError, nrv::e_Tovrin, "%s", result.m_Message.c_str());
        ShowMessageBox(MB_ICONERROR, "%s.\r\nThe program will now quit.", result.m_Message.c_str());
        return false;
    }
    m_InstanceMutex = std::move(lock);
    return true;
}

bool Tovrin::CheckForeignServer()
{
    RefreshProcessState();
    if (m_ServerPid == 0)
        return true;
    // A prefix test against m_ServerRoot, which is why the base folder was made canonical.
    if (m_RunningServerPath.starts_with(m_ServerRoot))
        return true;
    ShowMessageBox(
        MB_ICONWARNING,
        "A dedicated server is running from an unexpected location.\r\n\r\nExpected:\r\n%s...\r\n\r\n"
        "But found instead:\r\n%s\r\n\r\nYou cannot use the tovrin to manage a separate server "
        "installation.",
        m_ServerRoot.c_str(), m_RunningServerPath.c_str());
    return false;
}

bool Tovrin::StartUp()
{
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Tovrin Started");
    // Kept before FixInstallationLayout rewrites m_BaseFolder in canonical form.
    const String givenFolder = m_BaseFolder;
    FixInstallationLayout();
    if (!AcquireInstanceLock(givenFolder))
        return false;
    std::string why;
    if (!LoadLauncherSettings(&why))
    {
        ShowMessageBox(MB_ICONERROR, "%s.\r\nThe program will now quit.", why.c_str());
        return false;
    }
    return CheckForeignServer();
}

bool Tovrin::StartServer()
{
    if (!StartUp())
        return false;
    OpenControlChannel();
    m_Agones = AgonesReporter::FromEnvironment(m_Events, std::getenv("AGONES_SDK_HTTP_PORT"));
    m_Events.Emit(LauncherEventType::e_LauncherStarted, EventLevel::e_Info,
                  std::string("Tovrin ") + GetVersion() + " started");
    EmitPreviousRunEnd();
    CreateMainWindow();
    m_ServiceNotifier.Ready(FormatStateText(m_StatusText, m_RestartText));
    RunMessageLoop();
    m_ServiceNotifier.Stopping();
    DestroyMainWindow();
    CloseControlChannel();
    FinishRun();
    m_Agones.reset(); // delivers the shutdown the stop asked for
    // Released last, so no second launcher can start on this installation while this one is still
    // shutting down.
    m_InstanceMutex.reset();
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Tovrin Stopped");
    return true;
}
