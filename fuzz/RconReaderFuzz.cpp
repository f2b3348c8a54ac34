// The launcher's RCon reader on whatever a server may send: the bytes come through a real socket whose peer
// has finished sending, and the launcher goes through its auth reply, command replies and further packets.
// Input: the bytes the server sends.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FuzzLogging.h"
#include "FuzzSupport.h"
#include "Rcon.h"

namespace
{
// More than any socket buffer here holds would block the single-threaded writer.
constexpr size_t c_MaxInput = 64 * 1024;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > c_MaxInput)
        return 0;
    int ends[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    const int bufferSize = 256 * 1024;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof(bufferSize));
    setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof(bufferSize));
    for (size_t sent = 0; sent < size;)
    {
        const ssize_t count = write(ends[1], data + sent, size - sent);
        FUZZ_CHECK(count > 0);
        sent += static_cast<size_t>(count);
    }
    // The server has said all it will; it still takes what the launcher sends.
    shutdown(ends[1], SHUT_WR);
    FUZZ_CHECK(fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK) == 0);

    {
        // Nothing more arrives, so no wait may last: a short bound keeps a hang visible as a slow input.
        RconConnection connection(1000);
        connection.m_Socket = ends[0];
        if (connection.ReceiveAuthReply())
        {
            for (int command = 0; command < 64 && connection.Execute("broadcast fuzz"); ++command)
            {
            }
        }
        for (int packet = 0; packet < 1024; ++packet)
        {
            const std::optional<RconPacket> reply = connection.ReceivePacket();
            if (!reply)
                break;
            FUZZ_CHECK(reply->m_Size >= RconConnection::e_MinSize &&
                       reply->m_Size <= RconConnection::e_MaxSize);
            FUZZ_CHECK(reply->m_Body.size() == static_cast<size_t>(reply->m_Size) - 8);
            FUZZ_CHECK(reply->GetText().size() <= reply->m_Body.size());
        }
    } // the connection closes its end
    close(ends[1]);
    return 0;
}
