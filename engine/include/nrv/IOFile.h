#pragma once

// File and memory streams.
//
// Whole-file helpers (declared at the end):
// - ReadEntireFile(path, String& out): the file's bytes; false when it cannot be read whole.
// - WriteFileAtomically(path, data, size): writes a temporary file of its own beside the file, flushes it,
//   renames it over the file and flushes the folder; a full disk or a crash leaves the old file, never a
//   cut one. A file without write permission is not replaced.
// - WriteWholeFile(path, data, size): the same; true only when every byte reached the disk.
// Appending to a log: Open(path, IOFILEFLAG_Write | IOFILEFLAG_NoSearchPath | IOFILEFLAG_WriteThrough)
// creates the folder and the file when missing and writes at the end of an existing file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "nrv/String.h"

namespace nrv
{

// Open flags of IOFile::Open.
constexpr uint32_t IOFILEFLAG_Read = 0x100;
constexpr uint32_t IOFILEFLAG_Write = 0x200;         // creates when missing, position at the end
constexpr uint32_t IOFILEFLAG_Truncate = 0x400;      // with Write: empty file, position 0
constexpr uint32_t IOFILEFLAG_RandomAccess = 0x800;  // read-ahead hint only
constexpr uint32_t IOFILEFLAG_NoSearchPath = 0x2000; // every path resolves as given on this platform
constexpr uint32_t IOFILEFLAG_SecureSave = 0x4000; // write a new "<path>.tmp.*", replace the target on Close
constexpr uint32_t IOFILEFLAG_WriteThrough = 0x8000; // O_DSYNC
constexpr uint32_t IOFILEFLAG_Append = 0x10000;      // O_APPEND: every write lands at the end
constexpr uint32_t IOFILEFLAG_Exclusive = 0x20000;   // accepted; POSIX has no share modes
constexpr uint32_t IOFILEFLAG_NumberedBackup =
    0x40000;                                         // with SecureSave: keep "<path>.bak.N" of the old file
constexpr uint32_t IOFILEFLAG_NewestMatch = 0x80000; // accepted; there are no search folders
constexpr uint32_t IOFILEFLAG_OwnerOnly = 0x100000;  // with SecureSave: a new file gets mode 0600

// Stream state bits in the low bits of the flags word.
constexpr uint32_t IOBASEFLAG_Readable = 0x1;
constexpr uint32_t IOBASEFLAG_Writable = 0x2;
constexpr uint32_t IOBASEFLAG_Error = 0x4; // any failed or short operation; cleared by Close or Reset
constexpr uint32_t IOBASEFLAG_SwapBytes = 0x8;

enum SeekOrigin : int32_t
{
    e_SeekBegin = 0,
    e_SeekCurrent = 1,
    e_SeekEnd = 2,
};

class IOBase
{
public:
    virtual ~IOBase() = default;

    // Returns the bytes read; fewer than asked sets the error bit.
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Returns count, or 0 (error bit set) when not every byte was written.
    virtual size_t Write(const void* buffer, size_t count) = 0;
    virtual uint64_t GetSize() = 0;
    virtual bool SetSize(uint64_t size) = 0;
    virtual uint64_t Tell() = 0;
    virtual bool Seek(int64_t offset, SeekOrigin origin) = 0;

    bool CanRead() const { return (m_Flags & IOBASEFLAG_Readable) != 0; }
    bool CanWrite() const { return (m_Flags & IOBASEFLAG_Writable) != 0; }
    bool HasError() const { return (m_Flags & IOBASEFLAG_Error) != 0; }
    uint32_t GetFlags() const { return m_Flags; }

    // Reads one line into buffer (size bytes, zero-terminated). Without keepLineEnds it stops after the first
    // CR LF, LF or lone CR and stores the line without it; with keepLineEnds it fills the buffer and stores
    // every line end as one LF. False when nothing was left to read or the read failed.
    bool ReadLine(char* buffer, size_t size, bool keepLineEnds);

    // Text without length prefix; empty text writes nothing and succeeds.
    bool WriteText(std::string_view text, bool withTerminator = false);
    // Base64 (RFC 4648, CR LF after every 76 characters and after a last partial line) of count bytes read
    // from source. Refuses, writing nothing, when outputLimit is too small for the encoded text.
    bool WriteBase64(IOBase& source, uint64_t count, uint64_t outputLimit);
    // "&", "<" and ">" escaped; control bytes other than tab, LF, CR and bytes above '~' dropped.
    bool WriteXmlEscaped(std::string_view text);
    // "\r\n<name>value</name>\r\n"; the value is printf-formatted into 16 KiB ("(...)" marks a cut) and
    // escaped.
    bool WriteXmlElement(const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Only letters, digits, '-', '.' and '@' are written.
    bool WriteAddressSafe(std::string_view text);

protected:
    // Like Read, but reaching the end is not an error (used by ReadLine and the copies).
    virtual size_t ReadAvailable(void* buffer, size_t count) = 0;
    void SkipLineEnd();

    uint32_t m_Flags = 0;
};

class IOFile : public IOBase
{
public:
    IOFile() = default;
    ~IOFile() override;
    IOFile(const IOFile&) = delete;
    IOFile& operator=(const IOFile&) = delete;

    // Closes any open file first. errorOut receives errno of a failure.
    bool Open(const std::string& path, uint32_t openFlags, int* errorOut = nullptr);
    // False when the data may not have reached the disk; a failed secure save leaves the target untouched.
    bool Close();
    bool IsOpen() const { return m_Handle >= 0; }

    // 0 none, 3 disk full, 4 end of file, 5 any other failure.
    uint32_t GetLastErrorCode() const { return m_LastError; }
    // errno of the last failure (ENOSPC for a full disk), 0 when none.
    int GetSystemError() const { return m_SystemError; }
    // The file written to (the target of a secure save).
    const String& GetFileName() const { return m_FileName; }

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    uint64_t GetSize() override;
    bool SetSize(uint64_t size) override;
    uint64_t Tell() override;
    bool Seek(int64_t offset, SeekOrigin origin) override;

    static constexpr uint32_t e_ErrorNone = 0;
    static constexpr uint32_t e_ErrorDiskFull = 3;
    static constexpr uint32_t e_ErrorEndOfFile = 4;
    static constexpr uint32_t e_ErrorOther = 5;

protected:
    size_t ReadAvailable(void* buffer, size_t count) override;

private:
    bool OpenHandle(const String& openPath, uint32_t openFlags, bool truncate, int* errorOut);
    bool OpenSecureTemporary(uint32_t openFlags, int* errorOut);
    bool FinishSecureSave();
    void RecordError(int error);
    size_t ReadLoop(void* buffer, size_t count, bool endIsError);

    uint32_t m_LastError = e_ErrorNone;
    String m_FileName;
    String m_TempName;
    int m_SystemError = 0;
    int m_Handle = -1;
};

// Whole-file functions. The path is taken as given; a file written gets its folder created.
// The file's bytes, or null for a missing, empty or unreadable file or one of 4 GiB - 1 or more.
std::unique_ptr<uint8_t[]> ReadEntireFile(const std::string& path, uint32_t openFlags, uint64_t& size);
bool ReadEntireFile(const std::string& path, String& out);
// count bytes read from stream; a short read gives null unless countOut is given, which then gets the count.
std::unique_ptr<uint8_t[]> ReadBytes(IOBase& stream, size_t count, size_t* countOut = nullptr);
// extraFlags: IOFILEFLAG_OwnerOnly for a file that holds secrets.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, uint32_t extraFlags = 0);
// Copies an existing file to "<path>.bak.N", N one above the highest present; a missing file needs none.
bool CreateNumberedBackup(const String& path);
bool WriteWholeFile(const std::string& path, const void* data, size_t size);

} // namespace nrv
