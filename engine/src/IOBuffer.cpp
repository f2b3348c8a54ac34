/*
 * Keeps a stream's bytes in one growable memory block, either owned or borrowed from the caller.
 * Reading copies out of the block, and writing grows it through Reserve, which rounds capacity up
 * in 64 KiB steps plus two spare bytes. Terminate keeps two zero bytes after the data when zero
 * termination is on. Borrowed memory is only read: the first reservation copies it into owned
 * storage and clears the shared flag. The position may lie past the end; the gap is zero-filled on
 * the next write.
 */
#include "nrv/IOBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace nrv
{

namespace
{
constexpr uint64_t e_GrowStep = 0x10000;
constexpr uint64_t e_TerminatorBytes = 2;
} // namespace

size_t IOBuffer::ReadAvailable(void* buffer, size_t count)
{
    if (buffer == nullptr || m_Position >= m_Size)
        return 0;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(count, m_Size - m_Position));
    std::memcpy(buffer, m_Data + m_Position, take);
    m_Position += take;
    return take;
}

size_t IOBuffer::Read(void* buffer, size_t count)
{
    const size_t got = ReadAvailable(buffer, count);
    // A short read, including one that reaches the end, marks the stream as failed; ReadAvailable
    // does not.
    if (got != count)
        m_Flags |= IOBASEFLAG_Error;
    return got;
}

size_t IOBuffer::Write(const void* buffer, size_t count)
{
    if (buffer == nullptr || count == 0 || !Reserve(m_Position + count))
    {
        m_Flags |= IOBASEFLAG_Error;
        return 0;
    }
    // A write after a seek past the end leaves zeros in the gap, never stale memory.
    if (m_Position > m_Size)
        std::memset(m_Data + m_Size, 0, static_cast<size_t>(m_Position - m_Size));
    std::memmove(m_Data + m_Position, buffer, count);
    m_Position += count;
    if (m_Position > m_Size)
    {
        m_Size = m_Position;
        Terminate();
    }
    return count;
}

bool IOBuffer::SetSize(uint64_t size)
{
    if (size >= m_Capacity && !Reserve(size))
        return false;
    if (size > m_Size)
        std::memset(m_Data + m_Size, 0, static_cast<size_t>(size - m_Size));
    m_Size = size;
    Terminate();
    return true;
}

bool IOBuffer::Seek(int64_t offset, SeekOrigin origin)
{
    const int64_t base = origin == e_SeekBegin     ? 0
                         : origin == e_SeekCurrent ? static_cast<int64_t>(m_Position)
                                                   : static_cast<int64_t>(m_Size);
    const int64_t target = base + offset;
    // A target before the start is clamped to 0 and one past the end is kept, so Seek always
    // succeeds.
    m_Position = target < 0 ? 0 : static_cast<uint64_t>(target);
    return true;
}

bool IOBuffer::Reserve(uint64_t size)
{
    const bool shared = (m_Flags & IOBUFFERFLAG_SharedBuffer) != 0;
    const bool zeroTerminated = (m_Flags & IOBUFFERFLAG_ZeroTerminated) != 0;
    // Borrowed memory is never written: any reservation moves the data into owned storage.
    if (!shared && size + (zeroTerminated ? e_TerminatorBytes : 0) <= m_Capacity)
        return true;
    // Never shrinks below the stored data, which is copied whole into the new block.
    size = std::max(size, m_Size);
    const bool exact = (m_Flags & IOBUFFERFLAG_ExactSize) != 0;
    // Example: a request for 70000 bytes rounds to 131072 and allocates 131074 with the two
    // terminator bytes; with ExactSize it allocates 70002.
    const uint64_t rounded = exact ? size : (size + e_GrowStep - 1) / e_GrowStep * e_GrowStep;
    const uint64_t capacity = rounded + e_TerminatorBytes;
    // Rejects sizes whose rounding or added bytes wrap around, or that don't fit in size_t.
    if (rounded < size || capacity < rounded || capacity > SIZE_MAX)
        return false;
    uint8_t* data = new (std::nothrow) uint8_t[static_cast<size_t>(capacity)];
    if (data == nullptr)
        return false;
    if (m_Size != 0)
        std::memcpy(data, m_Data, static_cast<size_t>(m_Size));
    if (!shared)
        delete[] m_Data;
    // From here the block is owned and is freed by FreeStorage or by the next Reserve.
    m_Flags &= ~IOBUFFERFLAG_SharedBuffer;
    m_Data = data;
    m_Capacity = capacity;
    Terminate();
    return true;
}

void IOBuffer::Reset(bool freeMemory)
{
    m_Position = 0;
    m_Size = 0;
    m_Flags &= ~IOBASEFLAG_Error;
    if (freeMemory)
        FreeStorage();
    else
        Terminate();
}

void IOBuffer::FreeStorage()
{
    if ((m_Flags & IOBUFFERFLAG_SharedBuffer) == 0)
        delete[] m_Data;
    m_Flags &= ~IOBUFFERFLAG_SharedBuffer;
    m_Data = nullptr;
    m_Capacity = 0;
    m_Size = 0;
    m_Position = 0;
}

void IOBuffer::AttachShared(const void* data, uint64_t size)
{
    FreeStorage();
    m_Data = static_cast<uint8_t*>(const_cast<void*>(data));
    m_Size = size;
    m_Capacity = size;
    m_Position = 0;
    // Keeps the other flags such as ZeroTerminated, but Terminate skips borrowed memory, so the
    // caller's bytes stay untouched.
    m_Flags = (m_Flags & ~IOBASEFLAG_Error) | IOBUFFERFLAG_SharedBuffer;
}

void IOBuffer::SetZeroTerminated(bool on)
{
    if (on)
    {
        m_Flags |= IOBUFFERFLAG_ZeroTerminated;
        // For a borrowed block this copies it into owned storage so the terminator can be written.
        Reserve(m_Size);
        Terminate();
    }
    else
        m_Flags &= ~IOBUFFERFLAG_ZeroTerminated;
}

void IOBuffer::Terminate()
{
    if ((m_Flags & IOBUFFERFLAG_ZeroTerminated) != 0 && (m_Flags & IOBUFFERFLAG_SharedBuffer) == 0 &&
        m_Data != nullptr && m_Size + e_TerminatorBytes <= m_Capacity)
        std::memset(m_Data + m_Size, 0, e_TerminatorBytes);
}

bool IOBuffer::LoadFile(const std::string& path, uint32_t openFlags)
{
    IOFile file;
    if (!file.Open(path, IOFILEFLAG_Read | (openFlags & IOFILEFLAG_NoSearchPath)))
        return false;
    const uint64_t size = file.GetSize();
    // Emptied before the size checks, so a failed load leaves the buffer empty rather than holding
    // its old data.
    Reset(false);
    if (file.HasError() || size > SIZE_MAX || !Reserve(size))
        return false;
    // A file cut short while being read is not taken for the whole file.
    if (size != 0 && file.Read(m_Data, static_cast<size_t>(size)) != size)
        return false;
    m_Size = size;
    m_Position = 0;
    Terminate();
    return true;
}

bool IOBuffer::SaveFile(const std::string& path, uint32_t)
{
    return WriteFileAtomically(path, m_Data, static_cast<size_t>(m_Size));
}

} // namespace nrv
