/*
 * Implements IOFile's read, write, size and position calls on a POSIX file descriptor held in
 * m_Handle. Each call first checks that the file is open. It then works through plain system
 * calls, and on failure it records errno with RecordError and sets IOBASEFLAG_Error in m_Flags.
 * Nothing in this file clears that flag again. Read and ReadAvailable share one loop and differ
 * only in whether reaching end of file counts as an error.
 */
#include "nrv/IOFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <sys/stat.h>
#include <unistd.h>

#include "nrv/Assert.h"
#include "nrv/Log.h"

#include "FileCalls.h"

namespace nrv
{

// Keeps reading until count bytes have arrived, restarting any read interrupted by a signal. Each
// request is capped at SSIZE_MAX because read reports a signed count. The return value is the
// number of bytes actually stored. Example: asking for 100 bytes when 40 remain returns 40; with
// endIsError the last error also becomes e_ErrorEndOfFile.
size_t IOFile::ReadLoop(void* buffer, size_t count, bool endIsError)
{
    // A file that is not open does not trigger the assertion, but the next check still rejects it.
    if ((buffer == nullptr && count != 0) || (IsOpen() && !CanRead()))
        AssertFailed("(totalNumBytesToRead == 0 || buffer != NULL) && CanRead()", __FILE__, __LINE__);
    // A null buffer with a zero count passes both checks and returns 0 without setting the error
    // flag.
    if (!IsOpen() || !CanRead() || (buffer == nullptr && count != 0))
    {
        m_Flags |= IOBASEFLAG_Error;
        return 0;
    }
    char* bytes = static_cast<char*>(buffer);
    size_t total = 0;
    while (total < count)
    {
        const ssize_t got = read(m_Handle, bytes + total, std::min<size_t>(count - total, SSIZE_MAX));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            RecordError(errno);
            m_Flags |= IOBASEFLAG_Error;
            break;
        }
        // A zero result means end of file, so the loop cannot wait for more data.
        if (got == 0)
        {
            if (endIsError)
            {
                m_LastError = e_ErrorEndOfFile;
                m_Flags |= IOBASEFLAG_Error;
            }
            break;
        }
        total += static_cast<size_t>(got);
    }
    return total;
}

size_t IOFile::Read(void* buffer, size_t count)
{
    return ReadLoop(buffer, count, true);
}

size_t IOFile::ReadAvailable(void* buffer, size_t count)
{
    return ReadLoop(buffer, count, false);
}

// Either all or nothing is reported. The call returns count only when every byte was written, and
// returns 0 on any failure even when part of the buffer already reached the file. Unlike reading,
// a zero count is treated as an error.
size_t IOFile::Write(const void* buffer, size_t count)
{
    if (buffer == nullptr || count == 0 || !IsOpen() || !CanWrite())
    {
        m_Flags |= IOBASEFLAG_Error;
        return 0;
    }
    const char* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count)
    {
        const ssize_t written =
            filecalls::WriteSome(m_Handle, bytes + done, std::min<size_t>(count - done, SSIZE_MAX));
        if (written < 0 && errno == EINTR)
            continue;
        // A zero return from WriteSome is recorded as EIO so the loop cannot spin without
        // progress.
        if (written <= 0)
        {
            RecordError(written < 0 ? errno : EIO);
            m_Flags |= IOBASEFLAG_Error;
            return 0;
        }
        done += static_cast<size_t>(written);
    }
    return count;
}

// Failure returns 0 with the error flag set; only the flag tells this apart from an empty file.
uint64_t IOFile::GetSize()
{
    struct stat info;
    if (!IsOpen() || fstat(m_Handle, &info) != 0)
    {
        m_Flags |= IOBASEFLAG_Error;
        return 0;
    }
    return static_cast<uint64_t>(info.st_size);
}

// Sizes above INT64_MAX cannot be expressed as off_t and are refused without setting the error
// flag. The position moves to size before any truncation, so a successful call leaves the file
// position at the new end. ftruncate runs only when the size actually changes.
bool IOFile::SetSize(uint64_t size)
{
    if (!IsOpen() || size > static_cast<uint64_t>(INT64_MAX))
        return false;
    const uint64_t current = GetSize();
    if (lseek(m_Handle, static_cast<off_t>(size), SEEK_SET) < 0 ||
        (size != current && ftruncate(m_Handle, static_cast<off_t>(size)) != 0))
    {
        RecordError(errno);
        m_Flags |= IOBASEFLAG_Error;
        return false;
    }
    return true;
}

// Failure and a position at the start both return 0, and no error flag is set here.
uint64_t IOFile::Tell()
{
    if (!IsOpen())
        return 0;
    const off_t position = lseek(m_Handle, 0, SEEK_CUR);
    return position < 0 ? 0 : static_cast<uint64_t>(position);
}

bool IOFile::Seek(int64_t offset, SeekOrigin origin)
{
    if (!IsOpen())
        return false;
    // Any origin other than e_SeekBegin or e_SeekCurrent is treated as SEEK_END.
    const int whence = origin == e_SeekBegin ? SEEK_SET : origin == e_SeekCurrent ? SEEK_CUR : SEEK_END;
    if (lseek(m_Handle, static_cast<off_t>(offset), whence) < 0)
    {
        RecordError(errno);
        m_Flags |= IOBASEFLAG_Error;
        return false;
    }
    return true;
}

} // namespace nrv
