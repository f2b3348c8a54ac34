// The launcher's steps for a game server that is a Windows program: it runs through Wine in a prefix of the
// installation's own, is closed with the console's Ctrl+C (Wine raises it for SIGINT), and its version is
// read by a small Windows helper in the same prefix.
#include "Tovrin.h"

#include "InstalledFiles.h"
#include "PortableExecutable.h"
#include "WineRunner.h"
#include "nrv/EngineSettings.h"
#include "nrv/Log.h"
#include "nrv/Paths.h"
#include "nrv/StringUtils.h"
#include "os/Process.h"
#include "os/ProcessDetails.h"

WineRunner& Tovrin::Wine()
{
    if (!m_Wine)
    {
        String helpers = m_WineHelperFolder;
        if (helpers.empty())
            helpers = FindProgramFolder(WineRunner::e_VersionHelper);
        m_Wine = std::make_unique<WineRunner>(m_BaseFolder, nrv::ReadEngineSetting("WineCommand"), helpers);
    }
    return *m_Wine;
}

bool Tovrin::IsWindowsServer() const
{
    return IsPortableExecutable(m_ServerLauncherExe);
}

// True when the launch may go on: a native start program, a prepared prefix, or a failed preparation (the
// launch then fails and says so). While Wine builds the prefix the start stays pending.
bool Tovrin::PrepareWineForLaunch()
{
    if (!IsWindowsServer())
        return true;
    if (Wine().PreparePrefix() != WineRunner::Progress::e_Busy)
        return true;
    m_StatusText = "Wine is preparing its prefix for the game server (the first start takes a while)";
    return false;
}

// A server started through Wine shows up only after some seconds; until then a second start must not begin.
bool Tovrin::WaitForWineStart()
{
    if (!m_Wine || !m_Wine->IsStartUnderWay())
        return false;
    m_StatusText = "Game server is starting through Wine";
    return true;
}

bool Tovrin::LaunchThroughWine(const std::vector<std::string>& argv)
{
    if (!Wine().IsPrefixReady())
        return false;
    const os::SpawnResult result = Wine().Launch(argv);
    if (!result.m_Ok)
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Cannot start Wine (%s): %s", Wine().GetCommand().c_str(),
                result.m_Message.c_str());
    return result.m_Ok;
}

// SIGTERM would end a Wine program at once, without the server's own shutdown; SIGINT reaches its console
// handler as Ctrl+C.
bool Tovrin::RequestServerClose(uint32_t pid)
{
    if (!os::IsWineLoader(os::GetProcessImagePath(pid)))
        return os::RequestClose(pid);
    return os::RequestInterrupt(pid);
}

bool Tovrin::ReadWindowsServerVersion(std::map<std::string, std::string>& pairs)
{
    const WineRunner::Progress progress = Wine().ReadVersion(m_EngineDll, pairs);
    // A failed read is tried again after a pause, as its log line says; until then nothing is known.
    m_VersionReadPending = progress != WineRunner::Progress::e_Done;
    return progress == WineRunner::Progress::e_Done;
}
