#pragma once

#include <cstddef>
#include <cstdint>

// The fast part of the INI search: skipping, 64 bytes at a time, text where no name can begin. A position is
// a candidate when its byte may be the name's first byte and the byte before it is at most 0x20 (line breaks,
// blanks and tabs among them); the exact test is left to the caller.
struct ChunkTest
{
    // (byte | m_FoldBit) == m_FoldTarget catches an ASCII letter in either case with one comparison.
    uint8_t m_FoldBit = 0;
    uint8_t m_FoldTarget = 0;
    bool m_AnyByte = false; // every byte may begin the name
    uint8_t m_OtherBytes[4] = {};
    size_t m_OtherCount = 0;
};

constexpr size_t c_ChunkSize = 64;

// The start of the first 64-byte chunk at or after pos that holds a candidate, or the first position from
// which fewer than 64 bytes remain. pos must be at least 1: each byte is tested with the one before it.
size_t FindCandidateChunk(const char* data, size_t size, size_t pos, const ChunkTest& test);
