/*
 * Writes and reads RCON framing on a byte string; TakeRconPacket is fed a growing TCP buffer and
 * removes one packet per call.
 */
#include "RconPacket.h"

#include <cstring>

namespace standin
{
static void PutInt(std::string& out, int32_t value)
{
    auto bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((bits >> shift) & 0xff);
}

static int32_t GetInt(const std::string& in, size_t offset)
{
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(in[offset + i]);
    return static_cast<int32_t>(bits);
}

std::string EncodeRconPacket(int32_t id, int32_t type, const std::string& body,
                             std::optional<int32_t> sizeField)
{
    std::string out;
    // The natural size is the body plus 10: id, type and the two closing zeros.
    PutInt(out, sizeField.value_or(static_cast<int32_t>(body.size() + 10)));
    PutInt(out, id);
    PutInt(out, type);
    out += body;
    out.append(2, '\0');
    return out;
}

RconParse TakeRconPacket(std::string& buffer, RconPacket& packet, int32_t& size)
{
    if (buffer.size() < 4)
        return RconParse::e_NeedMore;
    size = GetInt(buffer, 0);
    // The size is checked before waiting for more bytes, so a bad size fails at once, leaving the
    // buffer as it is and size set for logging.
    if (size < kRconMinSize || size > kRconMaxSize)
        return RconParse::e_BadSize;
    if (buffer.size() < static_cast<size_t>(size) + 4)
        return RconParse::e_NeedMore;
    packet.m_Id = GetInt(buffer, 4);
    packet.m_Type = GetInt(buffer, 8);
    const char* body = buffer.data() + 12;
    packet.m_Body.assign(body, strnlen(body, static_cast<size_t>(size) - 8));
    buffer.erase(0, static_cast<size_t>(size) + 4);
    return RconParse::e_Packet;
}
} // namespace standin
