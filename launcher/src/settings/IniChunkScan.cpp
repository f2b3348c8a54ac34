#include "IniChunkScan.h"

#include <cstring>

namespace
{

// The compiler's vector extension keeps this portable; on x86-64 a second copy is built for AVX2 and picked
// at load time, so the scan runs near the speed of the C library's memchr. No helper takes or returns a
// vector: the two copies would not agree on how to pass it.
typedef uint8_t Bytes32 __attribute__((vector_size(32)));
constexpr size_t c_VectorSize = sizeof(Bytes32);

} // namespace

#if defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
size_t
FindCandidateChunk(const char* data, size_t size, size_t pos, const ChunkTest& test)
{
    Bytes32 foldBit, foldTarget, anyByte, space, others[4];
    std::memset(&foldBit, test.m_FoldBit, c_VectorSize);
    std::memset(&foldTarget, test.m_FoldTarget, c_VectorSize);
    std::memset(&anyByte, test.m_AnyByte ? 0xFF : 0, c_VectorSize);
    std::memset(&space, ' ', c_VectorSize);
    for (size_t i = 0; i < test.m_OtherCount; ++i)
        std::memset(&others[i], test.m_OtherBytes[i], c_VectorSize);
    for (; pos + c_ChunkSize <= size; pos += c_ChunkSize)
    {
        Bytes32 found = {};
        for (size_t offset = 0; offset < c_ChunkSize; offset += c_VectorSize)
        {
            Bytes32 block, before;
            std::memcpy(&block, data + pos + offset, c_VectorSize);
            std::memcpy(&before, data + pos + offset - 1, c_VectorSize);
            Bytes32 leads = reinterpret_cast<Bytes32>((block | foldBit) == foldTarget) | anyByte;
            for (size_t i = 0; i < test.m_OtherCount; ++i)
                leads |= reinterpret_cast<Bytes32>(block == others[i]);
            found |= leads & reinterpret_cast<Bytes32>(before <= space);
        }
        uint64_t words[4];
        std::memcpy(words, &found, sizeof(words));
        if ((words[0] | words[1] | words[2] | words[3]) != 0)
            return pos;
    }
    return pos;
}
