/*
 * Reads whole files into memory and writes files in one replacing step, refusing files of
 * e_LargestWholeFile bytes or more. The byte reader treats an empty file as a failure, while the
 * text reader accepts it as empty text.
 */
#include "nrv/IOFile.h"

#include <new>

namespace nrv
{

namespace
{
constexpr uint64_t e_LargestWholeFile = 0xFFFFFFFFULL - 1; // 4 GiB - 1 and above is refused
} // namespace

std::unique_ptr<uint8_t[]> ReadEntireFile(const std::string& path, uint32_t openFlags, uint64_t& size)
{
    // Stays 0 on every failure path.
    size = 0;
    IOFile file;
    // Only IOFILEFLAG_NoSearchPath is taken from the caller's flags.
    if (!file.Open(path, IOFILEFLAG_Read | (openFlags & IOFILEFLAG_NoSearchPath)))
        return nullptr;
    const uint64_t fileSize = file.GetSize();
    if (fileSize == 0 || fileSize >= e_LargestWholeFile)
        return nullptr;
    // nothrow makes a failed allocation return null instead of throwing.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[fileSize]);
    if (data == nullptr || file.Read(data.get(), fileSize) != fileSize)
        return nullptr;
    size = fileSize;
    return data;
}

bool ReadEntireFile(const std::string& path, String& out)
{
    out.clear();
    IOFile file;
    if (!file.Open(path, IOFILEFLAG_Read | IOFILEFLAG_NoSearchPath))
        return false;
    const uint64_t fileSize = file.GetSize();
    // An empty file succeeds with empty text.
    if (file.HasError() || fileSize >= e_LargestWholeFile)
        return false;
    out.resize(fileSize);
    if (fileSize != 0 && file.Read(out.data(), fileSize) != fileSize)
    {
        out.clear();
        return false;
    }
    return true;
}

std::unique_ptr<uint8_t[]> ReadBytes(IOBase& stream, size_t count, size_t* countOut)
{
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[count]);
    if (data == nullptr)
        return nullptr;
    const size_t got = stream.Read(data.get(), count);
    // With countOut a short read still returns the buffer and its count; without it, a short read
    // fails.
    if (countOut != nullptr)
        *countOut = got;
    else if (got != count)
        return nullptr;
    return data;
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, uint32_t extraFlags)
{
    // Null data is accepted only with size 0, which writes an empty file.
    if (data == nullptr && size != 0)
        return false;
    IOFile file;
    if (!file.Open(path, IOFILEFLAG_Write | IOFILEFLAG_Truncate | IOFILEFLAG_NoSearchPath |
                             IOFILEFLAG_SecureSave | (extraFlags & IOFILEFLAG_OwnerOnly)))
        return false;
    const bool written = size == 0 || file.Write(data, size) == size;
    // Close runs even when the write fell short, and both must succeed.
    return file.Close() && written;
}

// Replaces the whole file at once: a full disk or a crash leaves the old contents, never a cut file.
bool WriteWholeFile(const std::string& path, const void* data, size_t size)
{
    return WriteFileAtomically(path, data, size);
}

} // namespace nrv
