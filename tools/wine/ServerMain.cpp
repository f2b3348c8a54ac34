// The stand-in game server proper, built for Windows and run through Wine: reads the three INI files at its
// start, holds its UDP ports, answers its remote console, writes its log, and on the console's close events
// (Ctrl+C, Ctrl+Break, closing the console) saves its data and ends with "Shutdown complete". One thread does
// the work; the console handler only raises a flag.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Files.h"
#include "GameLog.h"
#include "Knobs.h"
#include "Layout.h"
#include "QueryResponder.h"
#include "RconPacket.h"
#include "ServerSettings.h"

namespace
{
using Clock = std::chrono::steady_clock;

// The first close event received; -1 means none. The handler's thread sets it once, and the main
// loop polls it.
volatile LONG g_CloseEvent = -1;
// Set by main after ShutDown, so a close handler waiting on it may return.
volatile LONG g_Finished = 0;

const char* EventName(LONG event)
{
    switch (event)
    {
    case CTRL_C_EVENT:
        return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT:
        return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT:
        return "CTRL_CLOSE_EVENT";
    default:
        return "console event";
    }
}

// Runs on a thread the system creates for the event; returning FALSE for any other event passes it
// on to the next handler.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // The exchange succeeds only while the value is still -1, so only the first event is kept and
    // a later Ctrl+C cannot change the name that gets logged.
    InterlockedCompareExchange(&g_CloseEvent, static_cast<LONG>(event), -1);
    // Windows ends the process once the handler of a close event returns: let the shutdown finish first.
    if (event == CTRL_CLOSE_EVENT)
        for (int i = 0; i < 100 && g_Finished == 0; ++i)
            Sleep(50);
    // The wait is bounded: after 100 × 50 ms = 5 s the handler returns whether or not g_Finished
    // is set.
    return TRUE;
}

// m_Buffer holds received bytes not yet parsed into whole packets; m_Authenticated is set again by
// each auth packet.
struct RconClient
{
    SOCKET m_Socket = INVALID_SOCKET;
    std::string m_Buffer;
    bool m_Authenticated = false;
};

struct Server
{
    std::string m_Root;
    std::string m_Multihome;
    int m_CloseDelayMs = 300;
    int m_LogIntervalMs = 2000;
    standin::GameLog m_Log;
    standin::ServerSettings m_Settings;
    std::vector<SOCKET> m_Udp;
    SOCKET m_RconListener = INVALID_SOCKET;
    std::vector<RconClient> m_Clients;
    std::vector<std::string> m_Events; // the saved data: one "kind<TAB>detail" line each
    standin::QueryHabits m_QueryHabits;
    std::unique_ptr<standin::QueryResponder> m_Query;
    // 0 means never hang.
    double m_HangAfterSeconds = 0;
    Clock::time_point m_Started = Clock::now();
    struct Outgoing
    {
        Clock::time_point m_Due;
        sockaddr_in m_Peer;
        std::string m_Bytes;
    };
    // Capped at 256 entries by AnswerQueries; further answers are dropped.
    std::vector<Outgoing> m_Outgoing; // delayed query answers
};

// The query port's requests: each answer goes out once its delay has passed.
void AnswerQueries(Server& server, SOCKET udp)
{
    // Drains the nonblocking socket until recvfrom fails for lack of datagrams. All answers to one
    // datagram share one due time, now plus the configured delay.
    char datagram[1500];
    sockaddr_in peer{};
    int length = sizeof(peer);
    int got = 0;
    while ((got = recvfrom(udp, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&peer), &length)) >= 0)
    {
        char address[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address));
        const std::string from = std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));
        const double uptime = std::chrono::duration<double>(Clock::now() - server.m_Started).count();
        const auto due = Clock::now() + std::chrono::milliseconds(server.m_QueryHabits.m_DelayMs);
        for (std::string& bytes :
             server.m_Query->Answer(std::string(datagram, static_cast<size_t>(got)), from, uptime))
            if (server.m_Outgoing.size() < 256)
                server.m_Outgoing.push_back({due, peer, std::move(bytes)});
        // recvfrom overwrites length with the peer's size, so it is reset before the next call.
        length = sizeof(peer);
    }
}

// Sends from the last UDP socket, the query port as bound by StartNetwork, so answers leave from
// the port that was asked. After an erase, i is not advanced, since the next entry has moved into
// its slot; entries are erased whether or not sendto succeeds.
void SendDueAnswers(Server& server)
{
    const auto now = Clock::now();
    for (size_t i = 0; i < server.m_Outgoing.size();)
    {
        const Server::Outgoing& outgoing = server.m_Outgoing[i];
        if (outgoing.m_Due > now)
        {
            ++i;
            continue;
        }
        sendto(server.m_Udp.back(), outgoing.m_Bytes.data(), static_cast<int>(outgoing.m_Bytes.size()), 0,
               reinterpret_cast<const sockaddr*>(&outgoing.m_Peer), sizeof(outgoing.m_Peer));
        server.m_Outgoing.erase(server.m_Outgoing.begin() + static_cast<ptrdiff_t>(i));
    }
}

void Record(Server& server, const std::string& kind, const std::string& detail)
{
    server.m_Events.push_back(kind + "\t" + detail);
}

// The socket is made nonblocking before binding, so recv, recvfrom and accept in Serve never wait;
// TCP sockets also listen, with a backlog of 8.
bool Bind(Server& server, int type, int port, SOCKET& socketOut)
{
    socketOut = socket(AF_INET, type, 0);
    if (socketOut == INVALID_SOCKET)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!server.m_Multihome.empty())
        inet_pton(AF_INET, server.m_Multihome.c_str(), &address.sin_addr);
    u_long nonBlocking = 1;
    ioctlsocket(socketOut, FIONBIO, &nonBlocking);
    return bind(socketOut, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
           (type != SOCK_STREAM || listen(socketOut, 8) == 0);
}

// The UDP ports are bound in the order game, game+1, query; the query socket must come last
// because Serve and SendDueAnswers use m_Udp.back(). A UDP failure stops the start, while an RCON
// failure is only logged.
bool StartNetwork(Server& server)
{
    const auto& settings = server.m_Settings;
    for (int port : {settings.m_GamePort, settings.m_GamePort + 1, settings.m_QueryPort})
    {
        SOCKET udp = INVALID_SOCKET;
        if (!Bind(server, SOCK_DGRAM, port, udp))
        {
            server.m_Log.Write("LogNet", "Error: cannot bind UDP port " + std::to_string(port));
            return false;
        }
        server.m_Udp.push_back(udp);
    }
    server.m_Log.Write("LogNet", "Listening on UDP ports " + std::to_string(settings.m_GamePort) + ", " +
                                     std::to_string(settings.m_GamePort + 1) + " and " +
                                     std::to_string(settings.m_QueryPort));
    if (settings.m_RconEnabled)
    {
        if (Bind(server, SOCK_STREAM, settings.m_RconPort, server.m_RconListener))
            server.m_Log.Write("LogRcon", "Listening on TCP port " + std::to_string(settings.m_RconPort));
        else
            server.m_Log.Write("LogRcon",
                               "Error: cannot listen on TCP port " + std::to_string(settings.m_RconPort));
    }
    return true;
}

void Send(RconClient& client, int32_t id, int32_t type, const std::string& body)
{
    const std::string packet = standin::EncodeRconPacket(id, type, body);
    send(client.m_Socket, packet.data(), static_cast<int>(packet.size()), 0);
}

// False when the connection is to be closed.
bool Answer(Server& server, RconClient& client, const standin::RconPacket& packet)
{
    // Each auth packet sets the state again, so a wrong password after a right one withdraws
    // access. An empty configured password never authenticates, and a failure is answered with id
    // -1.
    if (packet.m_Type == standin::e_RconAuth)
    {
        const std::string& password = server.m_Settings.m_RconPassword;
        client.m_Authenticated = !password.empty() && packet.m_Body == password;
        Send(client, client.m_Authenticated ? packet.m_Id : -1, standin::e_RconAuthResponse, "");
        return true;
    }
    // Any other packet before authentication, or any type other than exec command, closes the
    // connection.
    if (!client.m_Authenticated || packet.m_Type != standin::e_RconExecCommand)
        return false;
    const std::string command = "broadcast ";
    // The prefix includes its trailing space: "broadcast hi" logs and records "hi", while
    // "broadcast" alone is not recognized.
    if (packet.m_Body.compare(0, command.size(), command) == 0)
    {
        const std::string text = packet.m_Body.substr(command.size());
        server.m_Log.Write("LogRcon", "Broadcast: " + text);
        Record(server, "broadcast", text);
        Send(client, packet.m_Id, standin::e_RconResponseValue, "Broadcast sent");
    }
    else
        Send(client, packet.m_Id, standin::e_RconResponseValue, "Command not recognized: " + packet.m_Body);
    return true;
}

// False when the connection is to be closed.
bool ServeClient(Server& server, RconClient& client)
{
    // Makes one recv per round; WSAEWOULDBLOCK just means nothing new has arrived. Every complete
    // packet in the buffer is then answered, and a partial tail stays in m_Buffer for the next
    // round.
    char data[4096];
    const int got = recv(client.m_Socket, data, sizeof(data), 0);
    if (got == 0 || (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK))
        return false;
    if (got > 0)
        client.m_Buffer.append(data, static_cast<size_t>(got));
    standin::RconPacket packet;
    int32_t size = 0;
    for (;;)
    {
        const standin::RconParse parse = standin::TakeRconPacket(client.m_Buffer, packet, size);
        if (parse == standin::RconParse::e_NeedMore)
            return true;
        if (parse == standin::RconParse::e_BadSize || !Answer(server, client, packet))
            return false;
    }
}

// One round: waits up to 50 ms for datagrams, connections and console requests.
void Serve(Server& server)
{
    // Rebuilds the read set every round because select overwrites it.
    fd_set readable;
    FD_ZERO(&readable);
    for (SOCKET udp : server.m_Udp)
        FD_SET(udp, &readable);
    if (server.m_RconListener != INVALID_SOCKET)
        FD_SET(server.m_RconListener, &readable);
    for (const RconClient& client : server.m_Clients)
        FD_SET(client.m_Socket, &readable);
    // Waits only 5 ms while answers are queued, so a delayed answer goes out within a few
    // milliseconds of its due time.
    timeval wait{0, (server.m_Outgoing.empty() ? 50 : 5) * 1000};
    // Winsock ignores select's first argument.
    const int ready = select(0, &readable, nullptr, nullptr, &wait);
    // Runs even when select times out, since due answers do not depend on new input.
    SendDueAnswers(server);
    if (ready <= 0)
        return;
    char datagram[2048];
    for (SOCKET udp : server.m_Udp)
        if (FD_ISSET(udp, &readable))
        {
            // Datagrams on the game ports are read and thrown away so they do not keep the socket
            // readable.
            if (udp == server.m_Udp.back() && server.m_Query)
                AnswerQueries(server, udp);
            else
                recv(udp, datagram, sizeof(datagram), 0);
        }
    if (server.m_RconListener != INVALID_SOCKET && FD_ISSET(server.m_RconListener, &readable))
    {
        SOCKET accepted = accept(server.m_RconListener, nullptr, nullptr);
        // Accepts at most one connection per round; beyond 16 clients, new connections are closed
        // at once.
        if (accepted != INVALID_SOCKET && server.m_Clients.size() < 16)
            server.m_Clients.push_back({accepted, {}, false});
        else if (accepted != INVALID_SOCKET)
            closesocket(accepted);
    }
    for (size_t i = 0; i < server.m_Clients.size();)
    {
        RconClient& client = server.m_Clients[i];
        // A failed client is closed and erased, and i is not advanced, because the next client has
        // moved into its slot.
        if (FD_ISSET(client.m_Socket, &readable) && !ServeClient(server, client))
        {
            closesocket(client.m_Socket);
            server.m_Clients.erase(server.m_Clients.begin() + static_cast<ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
}

// Loops until the console handler sets g_CloseEvent; each round serves for up to 50 ms and then
// advances the log by a frame.
void RunUntilClosed(Server& server)
{
    const auto started = server.m_Started;
    auto nextTick = started + std::chrono::milliseconds(server.m_LogIntervalMs);
    while (g_CloseEvent < 0)
    {
        Serve(server);
        server.m_Log.NextFrame();
        const auto now = Clock::now();
        if (server.m_HangAfterSeconds > 0 &&
            now - started >= std::chrono::duration<double>(server.m_HangAfterSeconds))
        {
            // A frozen game: no more log lines, answers or shutdown.
            server.m_Log.Write("LogCore", "Hanging (stand-in knob)");
            server.m_Log.Close();
            // Never returns; after a close event the handler's wait runs out after 5 s, because
            // g_Finished is never set.
            for (;;)
                Sleep(1000);
        }
        if (now < nextTick)
            continue;
        // The next tick counts from now, not from the previous tick, so a slow round never
        // triggers a burst of stats lines.
        nextTick = now + std::chrono::milliseconds(server.m_LogIntervalMs);
        const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(now - started).count();
        server.m_Log.Write("LogServerStats", "Players " + std::to_string(server.m_QueryHabits.m_Players.size()) + "/" + std::to_string(server.m_Settings.m_MaxPlayers) +
                                                 ", uptime " + std::to_string(uptime) + " s");
    }
}

// Order matters: log the event, close the RCON sockets, wait out the save delay, record the
// shutdown, write the events atomically, close the UDP ports, and only then log "Shutdown
// complete".
void ShutDown(Server& server)
{
    server.m_Log.Write("LogExit", std::string("Shutdown requested (") + EventName(g_CloseEvent) + ")");
    for (RconClient& client : server.m_Clients)
        closesocket(client.m_Socket);
    if (server.m_RconListener != INVALID_SOCKET)
        closesocket(server.m_RconListener);
    // Saving the world takes a moment; the delay stands for it.
    Sleep(static_cast<DWORD>(server.m_CloseDelayMs));
    Record(server, "shutdown", "graceful");
    std::string data;
    // Each event becomes one CRLF-terminated line, the shutdown event last.
    for (const std::string& line : server.m_Events)
        data += line + "\r\n";
    const std::string database = server.m_Root + standin::kDatabase;
    if (standin::WriteFileAtomic(database, data, 0644))
        server.m_Log.Write("LogExit", "World saved to " + database);
    else
        server.m_Log.Write("LogExit", "Error: cannot save " + database);
    for (SOCKET udp : server.m_Udp)
        closesocket(udp);
    server.m_Log.Write("LogExit", "Shutdown complete");
    server.m_Log.Close();
}
} // namespace

int main(int argc, char** argv)
{
    // Installed first, so a close event during startup is kept; the loop acts on it once startup
    // ends.
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    Server server;
    // The root is three folders above the server proper.
    std::string root = standin::SelfExePath();
    // The first ParentFolder drops the executable's file name; the other three climb folders.
    for (int up = 0; up < 4; ++up)
        root = standin::ParentFolder(root);
    server.m_Root = root + "/";
    // The value is whatever follows the 11 characters of "-MULTIHOME="; if the option is given
    // twice, the last one wins.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "-MULTIHOME=", 11) == 0)
            server.m_Multihome = argv[i] + 11;
    standin::Knobs knobs("STANDIN_");
    knobs.LoadFile(server.m_Root + standin::kServerKnobFile);
    server.m_CloseDelayMs = static_cast<int>(knobs.GetInt("close_delay_ms", 300));
    server.m_LogIntervalMs = static_cast<int>(knobs.GetInt("log_interval_ms", 2000));
    server.m_HangAfterSeconds = knobs.GetDouble("hang_after_s", 0);
    server.m_QueryHabits = standin::ReadQueryHabits(knobs);

    standin::GameLog& log = server.m_Log;
    standin::MakeFolders(server.m_Root + standin::kLogsFolder);
    // Without a log file the server stops before touching the network.
    if (!log.Open(server.m_Root + standin::kLogFile))
        return 1;
    std::string commandLine = GetCommandLineA();
    log.Write("LogInit", "Vorlund dedicated server (Windows stand-in) starting, root " + server.m_Root);
    log.Write("LogInit", "Command line: " + commandLine);
    server.m_Settings = standin::ReadServerSettings(server.m_Root + standin::kConfigFolder, log);
    standin::LogServerSettings(server.m_Settings, log);
    WSADATA winsock{};
    // StartNetwork runs only if Winsock started; either failure ends with status 1.
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0 || !StartNetwork(server))
        return 1;
    const standin::ServerSettings& settings = server.m_Settings;
    standin::QueryFacts facts{settings.m_ServerName, settings.m_MaxPlayers, settings.m_GamePort,
                              !settings.m_ServerPassword.empty(), settings.m_Vac, 'w'};
    // The seed is derived from the process id, with the multiplication wrapping modulo 2^32.
    server.m_Query = std::make_unique<standin::QueryResponder>(
        facts, server.m_QueryHabits, static_cast<uint32_t>(GetCurrentProcessId()) * 2654435761u);
    standin::LoadMods(server.m_Root + standin::kModList, log);
    Record(server, "start", server.m_Settings.m_ServerName);
    log.Write("LogInit", "Server is up");
    RunUntilClosed(server);
    ShutDown(server);
    // Set only after ShutDown has written the final line, so a close handler still waiting can
    // return and let the process end.
    InterlockedExchange(&g_Finished, 1);
    WSACleanup();
    return 0;
}
