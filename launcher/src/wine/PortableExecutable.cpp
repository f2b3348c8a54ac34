/*
 * Recognises a Windows PE file by its "MZ" mark and by the "PE\0\0" signature at the offset stored
 * at 0x3C. IsPortableExecutable reads only the bytes up to that signature and hands them to the
 * header check.
 */
#include "PortableExecutable.h"

#include <cstdint>
#include <fstream>

namespace
{
constexpr size_t e_OffsetField = 0x3C;
// Real headers sit within the first few hundred bytes; a larger offset is taken as not a PE file.
constexpr uint32_t e_MaxSignatureOffset = 64 * 1024;

// Reads the four bytes at 0x3C as a little-endian number: bytes 80 00 00 00 give 0x80, that is
// 128.
uint32_t SignatureOffset(std::string_view bytes)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[e_OffsetField + static_cast<size_t>(i)]);
    return value;
}
} // namespace

bool IsPortableExecutableHeader(std::string_view bytes)
{
    if (bytes.size() < e_OffsetField + 4 || bytes.substr(0, 2) != "MZ")
        return false;
    const uint32_t offset = SignatureOffset(bytes);
    // The signature cannot overlap the stub's own header.
    if (offset < e_OffsetField + 4 || offset > e_MaxSignatureOffset || bytes.size() < offset + 4)
        return false;
    return bytes.substr(offset, 4) == std::string_view("PE\0\0", 4);
}

bool IsPortableExecutable(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string bytes(e_OffsetField + 4, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<size_t>(in.gcount()) != bytes.size() || bytes.compare(0, 2, "MZ") != 0)
        return false;
    const uint32_t offset = SignatureOffset(bytes);
    if (offset < e_OffsetField + 4 || offset > e_MaxSignatureOffset)
        return false;
    // An offset of 128 grows the buffer to 132 bytes and reads the 68 bytes after the 64 already
    // read; the 64 KiB bound caps this allocation.
    bytes.resize(offset + 4);
    in.read(bytes.data() + e_OffsetField + 4, static_cast<std::streamsize>(offset - e_OffsetField));
    if (static_cast<size_t>(in.gcount()) != offset - e_OffsetField)
        return false;
    return IsPortableExecutableHeader(bytes);
}
