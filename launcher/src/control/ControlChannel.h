#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The socket a running launcher listens on, in its base folder next to its instance lock.
inline constexpr const char* c_ControlSocketName = "Tovrin.sock";

// One request as read from a connection: its line without the line end, and who sent it.
struct ControlRequest
{
    std::string m_Line;
    uint32_t m_PeerUid = 0;
    int32_t m_PeerPid = 0;
};

// The answer to one request. On the wire: "OK" or "ERROR" on the first line, then the text. A request that
// takes long is preceded by progress lines ("PROGRESS" and a text), which tell the client that the work goes
// on.
inline constexpr const char* c_ControlProgress = "PROGRESS ";
struct ControlAnswer
{
    bool m_Ok = false;
    std::string m_Text;
    // Work that goes on off the serving thread: the channel asks on each Serve until it gives the answer, and
    // meanwhile sends m_Text as progress. The work bounds its own time.
    std::function<std::optional<ControlAnswer>()> m_Later = {};
};
std::string EncodeControlAnswer(const ControlAnswer& answer);
// False when the bytes do not start with an "OK" or "ERROR" line.
bool DecodeControlAnswer(const std::string& bytes, ControlAnswer& answer);

// The socket address of <folder>/<name>. A path too long for sun_path is reached through the folder's open
// descriptor as /proc/self/fd/<folderFd>/<name>; that needs folderFd >= 0. False when neither fits.
bool MakeControlAddress(const std::string& folder, int folderFd, const std::string& name,
                        sockaddr_un& address, socklen_t& length);

// The launcher's end of the control socket. Nothing here waits: Serve takes new connections and reads what
// has arrived, so a slow, silent or flooding client never holds the launcher's thread.
class ControlChannel
{
public:
    struct Limits
    {
        size_t m_MaxRequestBytes = 4096; // the line end included
        int m_TimeoutMs = 2000;          // to send a whole request, and to take the answer
        size_t m_MaxConnections = 16;    // connections waiting at once; more are turned away
        int m_ProgressMs = 5000;         // between progress lines while long work goes on
    };
    struct Result
    {
        bool m_Ok = false;
        std::string m_Message;
    };
    using Handler = std::function<ControlAnswer(const ControlRequest&)>;

    ControlChannel() = default;
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;
    ~ControlChannel();

    // Listens on <folder>/Tovrin.sock, mode 0600. The caller holds the folder's instance lock, so a socket
    // left there by a launcher that was killed is stale and replaced. Anything else by that name is left
    // alone and refused.
    Result Open(const std::string& folder, const Limits& limits);
    Result Open(const std::string& folder) { return Open(folder, Limits{}); }
    // Stops listening and removes the socket file when it is still ours.
    void Close();
    bool IsOpen() const { return m_Fd >= 0; }
    const std::string& GetPath() const { return m_Path; }
    size_t GetConnectionCount() const { return m_Connections.size(); }

    // Accepts new peers (only this user and root), reads what they sent, and answers each complete request
    // through the handler on the calling thread. A line too long, a request not complete in time or a peer
    // of another user gets an error answer and is dropped; the handler never sees it, nor a request whose
    // client has hung up while it waited (it gave up: carried out now, it would surprise).
    void Serve(const Handler& handler);

    // While long work holds the serving thread (a backup), the channel does not leave requests waiting: a
    // thread of the scope answers new ones "busy" at once, and tells the client of the request under way, if
    // any, that the work goes on. The channel may be null.
    class BusyScope
    {
    public:
        BusyScope(ControlChannel* channel, std::string work);
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        void Run();

        ControlChannel* m_Channel;
        std::string m_Work;
        std::atomic<bool> m_Done{false};
        int m_WakeFds[2] = {-1, -1};
        std::thread m_Thread;
    };

private:
    using Clock = std::chrono::steady_clock;
    struct Connection
    {
        int m_Fd = -1;
        uint32_t m_Uid = 0;
        int32_t m_Pid = 0;
        std::string m_Input;
        std::string m_Output; // the answer not yet sent
        bool m_Answered = false;
        Clock::time_point m_Deadline;
        std::function<std::optional<ControlAnswer>()> m_Later; // the answer to come
        std::string m_Work;
    };

    void AcceptNew();
    // False when the peer has closed its connection entirely.
    static bool IsPeerThere(int fd);
    // False when the connection is done and must be dropped.
    bool ServeOne(Connection& connection, const Handler& handler);
    bool ServeLater(Connection& connection);
    void Answer(Connection& connection, const ControlAnswer& answer);
    // True when all of the answer is out.
    bool Flush(Connection& connection);

    int m_Fd = -1;
    int m_FolderFd = -1;
    std::string m_Path;
    dev_t m_Device = 0;
    ino_t m_Inode = 0;
    Limits m_Limits;
    std::vector<Connection> m_Connections;
    bool m_Serving = false;
    // The connection whose request the handler is carrying out; only a BusyScope's thread writes to it then.
    int m_CurrentFd = -1;
};
