#pragma once

#include <cstddef>
#include <cstdint>

namespace nrv
{

// MD5 message digest (RFC 1321). Used for fingerprints, never for security.
class MD5
{
public:
    static constexpr size_t e_DigestSize = 16;

    MD5();
    void Update(const void* data, size_t size);
    // Pads, writes the digest and leaves the object ready for a new message.
    void Finish(uint8_t digest[e_DigestSize]);

private:
    void Transform(const uint8_t block[64]);

    uint32_t m_State[4];
    uint64_t m_BitCount = 0;
    uint8_t m_Block[64];
};

} // namespace nrv
