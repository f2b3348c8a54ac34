// The stand-in game server proper: reads the game's configuration, holds its ports, mounts the mods of the
// mod list, writes its log and database while it runs, answers its remote console, and shuts down on SIGTERM
// or SIGINT after a short delay. Knobs in ROOT/standin.conf (or STANDIN_* variables) make it misbehave for
// tests.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "GameDb.h"
#include "GameLog.h"
#include "QueryResponder.h"
#include "Layout.h"
#include "RconServer.h"
#include "ServerOptions.h"
#include "ServerSettings.h"
#include "UdpPorts.h"

namespace
{
using Clock = std::chrono::steady_clock;

// Holds the number of the last close signal, or 0 for none; the handler only stores it, and the
// main loop reads and clears it once per pass.
volatile std::sig_atomic_t g_CloseSignal = 0;

void OnCloseSignal(int signal)
{
    g_CloseSignal = signal;
}

// sa_flags stays zero, so there is no SA_RESTART. Ignoring SIGPIPE makes a write to a closed
// socket return an error instead of ending the process.
void InstallSignalHandlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
}

// The log is closed first so the error line reaches the file; a zero core limit makes abort end
// the process without a core dump.
[[noreturn]] void Crash(standin::GameLog& log, const char* why)
{
    log.Write("LogCore", std::string("Error: === Critical error: === ") + why);
    log.Close();
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::abort();
}

// Members are destroyed in reverse order, so the query responder and the console go before the log
// that the console writes to.
struct Server
{
    standin::ServerOptions m_Options;
    standin::GameLog m_Log;
    standin::ServerSettings m_Settings;
    standin::UdpPorts m_Ports;
    standin::GameDb m_Db;
    std::unique_ptr<standin::RconServer> m_Rcon;
    std::unique_ptr<standin::QueryResponder> m_Query;
};

// A frozen game: nothing more is logged or answered, and close requests go unheard; only SIGKILL ends it.
[[noreturn]] void Hang(Server& server)
{
    // The log is closed before the freeze so the last line is on disk.
    server.m_Log.Write("LogCore", "Hanging (stand-in knob)");
    server.m_Log.Close();
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    for (;;)
        pause();
}

bool StartNetwork(Server& server)
{
    const auto& settings = server.m_Settings;
    const std::string& address = server.m_Options.m_Multihome;
    server.m_Log.Write("LogNet",
                       address.empty() ? "Binding to all addresses" : "Multihome address " + address);
    // The preset text stands when m_RefuseBind short-circuits the call; otherwise error is handed
    // to Bind.
    std::string error = "refusing to bind (stand-in knob)";
    if (server.m_Options.m_RefuseBind ||
        !server.m_Ports.Bind(address, {settings.m_GamePort, settings.m_GamePort + 1, settings.m_QueryPort},
                             error))
    {
        server.m_Log.Write("LogNet", "Error: " + error);
        return false;
    }
    server.m_Log.Write("LogNet", "Listening on UDP ports " + std::to_string(settings.m_GamePort) + ", " +
                                     std::to_string(settings.m_GamePort + 1) + " and " +
                                     std::to_string(settings.m_QueryPort));
    standin::QueryFacts facts{settings.m_ServerName, settings.m_MaxPlayers, settings.m_GamePort,
                              !settings.m_ServerPassword.empty(), settings.m_Vac, 'l'};
    server.m_Query = std::make_unique<standin::QueryResponder>(facts, server.m_Options.m_Query,
                                                               static_cast<uint32_t>(getpid()) * 2654435761u);
    if (!settings.m_RconEnabled)
        return true;
    server.m_Rcon = std::make_unique<standin::RconServer>(server.m_Log, server.m_Options.m_Rcon);
    // A console that fails to start leaves m_Rcon set with nothing listening, so TakeBroadcasts
    // returns an empty list each time.
    if (server.m_Rcon->Start(address, settings.m_RconPort, settings.m_RconPassword, error))
        server.m_Log.Write("LogRcon", "Listening on TCP port " + std::to_string(settings.m_RconPort));
    else
        server.m_Log.Write("LogRcon", "Error: " + error); // the game runs on without its console
    return true;
}

void RecordBroadcasts(Server& server)
{
    if (server.m_Rcon)
        for (const std::string& text : server.m_Rcon->TakeBroadcasts())
            server.m_Db.Record("broadcast", text);
}

// Runs until a close request that is not ignored; false when the server should crash.
bool RunUntilClosed(Server& server)
{
    const auto& options = server.m_Options;
    auto started = Clock::now();
    auto nextTick = started + std::chrono::milliseconds(options.m_LogIntervalMs);
    long long ticks = 0;
    for (;;)
    {
        const double uptime = std::chrono::duration<double>(Clock::now() - started).count();
        // The signal flag, the deadlines and the stats tick are checked once per pass, so they
        // react only after Serve returns.
        server.m_Ports.Serve(50, server.m_Query.get(), uptime);
        server.m_Log.NextFrame();
        RecordBroadcasts(server);
        if (int signal = g_CloseSignal)
        {
            // An ignored request is forgotten; only a new signal is looked at next.
            g_CloseSignal = 0;
            if (!options.m_IgnoreClose)
            {
                server.m_Log.Write("LogExit", std::string("Shutdown requested (") +
                                                  (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
                return true;
            }
            server.m_Log.Write("LogExit", "Close request ignored (stand-in knob)");
        }
        auto now = Clock::now();
        // A zero or negative knob disables each deadline; when both have passed, the hang is
        // checked first and wins.
        if (options.m_HangAfterSeconds > 0 &&
            now - started >= std::chrono::duration<double>(options.m_HangAfterSeconds))
            Hang(server);
        if (options.m_CrashAfterSeconds > 0 &&
            now - started >= std::chrono::duration<double>(options.m_CrashAfterSeconds))
            return false;
        if (now >= nextTick)
        {
            // The next tick counts from now rather than from the last tick, so a late pass does
            // not cause a burst of lines.
            nextTick = now + std::chrono::milliseconds(options.m_LogIntervalMs);
            auto uptime = std::chrono::duration_cast<std::chrono::seconds>(now - started).count();
            // The player count is the number of names in the query habits, not the number of
            // anyone connected.
            server.m_Log.Write("LogServerStats", "Players " + std::to_string(options.m_Query.m_Players.size()) + "/" +
                                                     std::to_string(server.m_Settings.m_MaxPlayers) +
                                                     ", uptime " + std::to_string(uptime) + " s");
            server.m_Db.Record("tick", std::to_string(++ticks));
        }
    }
}

void ShutDown(Server& server)
{
    // The console stops first so that the last RecordBroadcasts sees every broadcast it took.
    if (server.m_Rcon)
        server.m_Rcon->Stop();
    RecordBroadcasts(server);
    // Saving the world takes a moment; the delay stands for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(server.m_Options.m_CloseDelayMs));
    server.m_Db.Record("shutdown", "graceful");
    server.m_Db.Close();
    // Ports close only after the delay, so the server keeps them through the simulated save.
    server.m_Ports.Close();
    server.m_Log.Write("LogExit", "Exiting.");
    server.m_Log.Close();
}
} // namespace

int main(int argc, char** argv)
{
    InstallSignalHandlers();
    Server server;
    server.m_Options = standin::ReadServerOptions(argc, argv);
    const std::string& root = server.m_Options.m_Root;
    standin::GameLog& log = server.m_Log;
    // Nothing can be reported without the log, so a failed Open just exits with 1.
    if (!log.Open(root + standin::kLogFile))
        return 1;
    log.Write("LogInit", "Vorlund dedicated server (stand-in) starting, root " + root);
    for (const std::string& note : server.m_Options.m_Notes)
        log.Write("LogInit", note);
    if (server.m_Options.m_CrashAtStart)
        Crash(log, "crash at start (stand-in knob)");
    if (server.m_Options.m_ExitAtOnce)
    {
        log.Write("LogExit", "Exiting at once (stand-in knob)");
        // This path skips ShutDown, with no database, no ports and no shutdown record; GameLog's
        // destructor closes the log.
        return server.m_Options.m_ExitCode;
    }
    server.m_Settings = standin::ReadServerSettings(root + standin::kConfigFolder, log);
    standin::LogServerSettings(server.m_Settings, log);
    if (!StartNetwork(server))
        return 1;
    standin::LoadMods(root + standin::kModList, log);
    std::string error;
    // A database that fails to open is logged, and the server runs on.
    if (!server.m_Db.Open(root + standin::kDatabase, error))
        log.Write("LogDatabase", "Error: cannot open game.db: " + error);
    server.m_Db.Record("start", server.m_Settings.m_ServerName);
    log.Write("LogInit", "Server is up");
    // A crash skips ShutDown, so no shutdown record is written and abort ends the process.
    if (!RunUntilClosed(server))
        Crash(log, "crash after running a while (stand-in knob)");
    ShutDown(server);
    return 0;
}
