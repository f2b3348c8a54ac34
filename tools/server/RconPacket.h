#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Source RCON packets: little-endian 32-bit size (bytes after the size field), id and type, then the body and
// two zero bytes.
namespace standin
{
enum RconType : int32_t
{
    e_RconResponseValue = 0,
    e_RconExecCommand = 2,
    e_RconAuthResponse = 2,
    e_RconAuth = 3,
};

inline constexpr int32_t kRconMinSize = 10;
// Largest packet the server takes: a 10,240-byte body and its header.
inline constexpr int32_t kRconMaxSize = 10250;

struct RconPacket
{
    int32_t m_Id = 0;
    int32_t m_Type = 0;
    std::string m_Body; // up to its first zero byte
};

// A size field other than the natural one is written as given (for peers that must cope with bad sizes).
std::string EncodeRconPacket(int32_t id, int32_t type, const std::string& body,
                             std::optional<int32_t> sizeField = std::nullopt);

enum class RconParse
{
    e_Packet,
    e_NeedMore,
    e_BadSize,
};

// Takes one whole packet off the front of the buffer when it holds one.
RconParse TakeRconPacket(std::string& buffer, RconPacket& packet, int32_t& size);
} // namespace standin
