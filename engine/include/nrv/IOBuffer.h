#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nrv/IOFile.h"

namespace nrv
{

constexpr uint32_t IOBUFFERFLAG_SharedBuffer = 0x200;  // borrowed memory, never freed here
constexpr uint32_t IOBUFFERFLAG_MemoryManager = 0x400; // not supported: refused
constexpr uint32_t IOBUFFERFLAG_AllocFlags = 0x600;
constexpr uint32_t IOBUFFERFLAG_ExactSize = 0x1000;      // grow to exactly the size needed
constexpr uint32_t IOBUFFERFLAG_ZeroTerminated = 0x4000; // two zero bytes always follow the valid data

// A growable memory stream: readable and writable, empty when new, growing in 64 KiB steps.
class IOBuffer : public IOBase
{
public:
    IOBuffer() { m_Flags = IOBASEFLAG_Readable | IOBASEFLAG_Writable; }
    ~IOBuffer() override { FreeStorage(); }
    IOBuffer(const IOBuffer&) = delete;
    IOBuffer& operator=(const IOBuffer&) = delete;

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    uint64_t GetSize() override { return m_Size; }
    bool SetSize(uint64_t size) override;
    uint64_t Tell() override { return m_Position; }
    // A position before the start becomes 0.
    bool Seek(int64_t offset, SeekOrigin origin) override;

    // Room for size bytes (plus the two terminator bytes in zero-terminated mode); false leaves it unchanged.
    bool Reserve(uint64_t size);
    // Position and size to 0, error bit cleared; the storage is freed when asked.
    void Reset(bool freeMemory);
    void FreeStorage();
    // Reads borrowed memory in place; writing beyond it moves the data into owned storage.
    void AttachShared(const void* data, uint64_t size);

    // Replaces the contents with the file's bytes, position 0. False when the file cannot be read whole.
    bool LoadFile(const std::string& path, uint32_t openFlags = IOFILEFLAG_NoSearchPath);
    // Replaces the file with the valid data (created with its folder; never left cut).
    bool SaveFile(const std::string& path, uint32_t openFlags = IOFILEFLAG_NoSearchPath);
    void SetZeroTerminated(bool on);

    const uint8_t* GetData() const { return m_Data; }
    uint8_t* GetData() { return m_Data; }
    uint64_t GetCapacity() const { return m_Capacity; }
    // The valid data as text, zero bytes included.
    std::string_view GetText() const
    {
        return std::string_view(reinterpret_cast<const char*>(m_Data), static_cast<size_t>(m_Size));
    }

protected:
    size_t ReadAvailable(void* buffer, size_t count) override;

private:
    void Terminate();

    uint8_t* m_Data = nullptr;
    uint64_t m_Position = 0;
    uint64_t m_Size = 0;
    uint64_t m_Capacity = 0;
};

} // namespace nrv
