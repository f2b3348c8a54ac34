// The stand-in server's RCon packet parser on whatever a client may send, arriving in pieces of any size.
// Input: one byte giving the size of the pieces, then the bytes the client sends.

#include "FuzzSupport.h"
#include "RconPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = data[0] == 0 ? 1 : data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string buffer;
    for (size_t at = 0; at < stream.size(); at += piece)
    {
        buffer.append(stream.substr(at, piece));
        for (;;)
        {
            standin::RconPacket packet;
            int32_t packetSize = 0;
            const size_t before = buffer.size();
            const standin::RconParse result = standin::TakeRconPacket(buffer, packet, packetSize);
            if (result == standin::RconParse::e_NeedMore)
            {
                FUZZ_CHECK(buffer.size() == before);
                break;
            }
            if (result == standin::RconParse::e_BadSize)
                return 0; // the server drops such a client
            FUZZ_CHECK(packetSize >= standin::kRconMinSize && packetSize <= standin::kRconMaxSize);
            FUZZ_CHECK(buffer.size() == before - static_cast<size_t>(packetSize) - 4);
            FUZZ_CHECK(packet.m_Body.size() <= static_cast<size_t>(packetSize) - 8);
            FUZZ_CHECK(packet.m_Body.find('\0') == std::string::npos);

            // What the server writes back must read as the same packet.
            std::string echo = standin::EncodeRconPacket(packet.m_Id, packet.m_Type, packet.m_Body);
            standin::RconPacket again;
            int32_t againSize = 0;
            FUZZ_CHECK(standin::TakeRconPacket(echo, again, againSize) == standin::RconParse::e_Packet);
            FUZZ_CHECK(echo.empty());
            FUZZ_CHECK(again.m_Id == packet.m_Id && again.m_Type == packet.m_Type &&
                       again.m_Body == packet.m_Body);
        }
    }
    return 0;
}
