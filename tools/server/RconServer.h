#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RconPacket.h"
#include "ServerOptions.h"

// The server's remote console: Source RCON over TCP on its own thread. The auth reply answers the auth packet
// directly (id -1 when the password is wrong); "broadcast <text>" shows the text in the log.
namespace standin
{
class GameLog;

class RconServer
{
public:
    RconServer(GameLog& log, const RconHabits& habits) : m_Log(log), m_Habits(habits) {}
    ~RconServer() { Stop(); }

    // Listens on the address (empty: all addresses). An empty password refuses every login.
    bool Start(const std::string& address, int port, const std::string& password, std::string& error);
    void Stop();
    // The texts broadcast since the last call, in order.
    std::vector<std::string> TakeBroadcasts();

private:
    struct Client
    {
        int m_Fd = -1;
        std::string m_Peer;
        std::string m_Input;
        std::string m_Output;
        bool m_Authenticated = false;
        bool m_Closing = false; // a cut answer went out: the connection ends after it
    };

    void Run();
    void AcceptClient();
    bool ServeClient(Client& client);
    bool Answer(Client& client, const RconPacket& packet);
    std::string RunCommand(const std::string& command);
    void Reply(Client& client, int32_t id, int32_t type, std::string body, RconAnswer answer);
    void Flush(Client& client);
    void SendEndlessStream(int fd);
    void SendUnit(int fd, std::string_view data);

    GameLog& m_Log;
    RconHabits m_Habits;
    std::string m_Password;
    int m_Listen = -1;
    int m_Wake[2] = {-1, -1};
    std::thread m_Thread;
    std::vector<Client> m_Clients;
    std::mutex m_Mutex;
    std::vector<std::string> m_Broadcasts;
};
} // namespace standin
