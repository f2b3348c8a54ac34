#include "nrv/IOFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nrv/Log.h"
#include "nrv/Paths.h"

namespace nrv
{

namespace
{
uint32_t ErrorCodeOf(int error)
{
    if (error == 0)
        return IOFile::e_ErrorNone;
    if (error == ENOSPC || error == EDQUOT)
        return IOFile::e_ErrorDiskFull;
    return IOFile::e_ErrorOther;
}

void ReportMisuse(const char* condition)
{
    NRV_LOG(e_CodeError, e_IOFIle, "%s(%d): ASSERTION FAILED: \"%s\"", __FILE__, __LINE__, condition);
}

int OpenModeOf(uint32_t openFlags, bool truncate)
{
    if ((openFlags & IOFILEFLAG_Write) == 0)
        return O_RDONLY | O_CLOEXEC;
    int mode = ((openFlags & IOFILEFLAG_Read) != 0 ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC;
    if (truncate)
        mode |= O_TRUNC;
    if ((openFlags & IOFILEFLAG_WriteThrough) != 0)
        mode |= O_DSYNC;
    if ((openFlags & IOFILEFLAG_Append) != 0)
        mode |= O_APPEND;
    return mode;
}

// After a rename the new name lives in the folder's entries, which need their own flush to survive a crash.
bool SyncFolderOf(const String& path)
{
    const String folder = ExtractDirectory(path);
    const int handle = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return false;
    const bool ok = fsync(handle) == 0 || errno == EINVAL;
    close(handle);
    return ok;
}
} // namespace

IOFile::~IOFile()
{
    Close();
}

bool IOFile::Open(const std::string& path, uint32_t openFlags, int* errorOut)
{
    const bool writing = (openFlags & IOFILEFLAG_Write) != 0;
    String resolved(path);
    NormalizePath(resolved);
    if ((openFlags & (IOFILEFLAG_Read | IOFILEFLAG_Write)) == 0)
        ReportMisuse("AnyBitsSet(openFlags, (IOFILEFLAG_Read | IOFILEFLAG_Write))");
    if ((openFlags & (IOFILEFLAG_Read | IOFILEFLAG_Write)) == 0 || resolved.empty() || resolved.back() == '/')
    {
        if (errorOut != nullptr)
            *errorOut = EINVAL;
        return false;
    }
    Close();
    if (writing && !ExtractDirectory(resolved).empty())
        CreateDirectoryPath(ExtractDirectory(resolved));
    m_FileName = resolved;
    String openPath = resolved;
    bool truncate = (openFlags & IOFILEFLAG_Truncate) != 0;
    if (writing && (openFlags & IOFILEFLAG_SecureSave) != 0 &&
        !PrepareSecureSave(openPath, truncate, errorOut))
        return false;
    if (!OpenHandle(openPath, openFlags, truncate, errorOut))
        return false;
    m_LastError = e_ErrorNone;
    m_Flags = openFlags | ((openFlags & IOFILEFLAG_Read) != 0 ? IOBASEFLAG_Readable : 0) |
              (writing ? IOBASEFLAG_Writable : 0);
    if (writing && !truncate)
        lseek(m_Handle, 0, SEEK_END);
    return true;
}

bool IOFile::PrepareSecureSave(String& openPath, bool& truncate, int* errorOut)
{
    // Saving through a symbolic link replaces the file it points to, not the link.
    struct stat info;
    if (lstat(m_FileName.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
    {
        if (char* real = realpath(m_FileName.c_str(), nullptr))
        {
            m_FileName = String(real);
            std::free(real);
        }
    }
    m_TempName = m_FileName + ".tmp";
    openPath = m_TempName;
    const bool exists = stat(m_FileName.c_str(), &info) == 0;
    // Only a regular file can be replaced by renaming; a device or a pipe must never be swapped for a file.
    if (exists && !S_ISREG(info.st_mode))
    {
        RecordError(EINVAL);
        if (errorOut != nullptr)
            *errorOut = EINVAL;
        return false;
    }
    m_TargetMode = exists ? static_cast<int>(info.st_mode & 07777) : -1;
    if (m_TargetMode < 0 || truncate)
    {
        // A stale ".tmp" of an earlier crash is never built upon.
        unlink(m_TempName.c_str());
        truncate = true;
        return true;
    }
    errno = 0;
    if (CopyFileTo(m_FileName, m_TempName))
        return true;
    const int error = errno != 0 ? errno : EIO;
    NRV_LOG(e_CodeWarning, e_IOFIle, "Couldn't create secure mode preserving copy %s, errno %i",
            m_TempName.c_str(), error);
    RecordError(error);
    if (errorOut != nullptr)
        *errorOut = error;
    return false;
}

bool IOFile::OpenHandle(const String& openPath, uint32_t openFlags, bool truncate, int* errorOut)
{
    int handle;
    do
        handle = open(openPath.c_str(), OpenModeOf(openFlags, truncate), 0666);
    while (handle < 0 && errno == EINTR);
    struct stat info;
    int error = handle < 0 ? errno : 0;
    if (handle >= 0 && fstat(handle, &info) == 0 && S_ISDIR(info.st_mode))
        error = EISDIR;
    if (error == 0 && (openFlags & IOFILEFLAG_SecureSave) != 0 && m_TargetMode >= 0 &&
        fchmod(handle, static_cast<mode_t>(m_TargetMode)) != 0)
        error = errno;
    if (error != 0)
    {
        if (handle >= 0)
            close(handle);
        RecordError(error);
        if (errorOut != nullptr)
            *errorOut = error;
        return false;
    }
    posix_fadvise(handle, 0, 0,
                  (openFlags & IOFILEFLAG_RandomAccess) != 0 ? POSIX_FADV_RANDOM : POSIX_FADV_SEQUENTIAL);
    m_Handle = handle;
    return true;
}

bool IOFile::Close()
{
    if (!IsOpen())
    {
        m_Flags = 0;
        return true;
    }
    const bool secure = (m_Flags & IOFILEFLAG_SecureSave) != 0;
    const bool writable = CanWrite();
    if (secure && !HasError() && fsync(m_Handle) != 0)
    {
        RecordError(errno);
        m_Flags |= IOBASEFLAG_Error;
    }
    if (close(m_Handle) != 0 && writable)
    {
        RecordError(errno);
        m_Flags |= IOBASEFLAG_Error;
    }
    m_Handle = -1;
    bool ok = true;
    if (secure && HasError())
    {
        NRV_LOG(e_CodeWarning, e_IOFIle, "Failed to save file %s%s, deleting it.", m_FileName.c_str(),
                ".tmp");
        unlink(m_TempName.c_str());
        ok = false;
    }
    else if (secure)
        ok = FinishSecureSave();
    else if (writable && HasError())
    {
        NRV_LOG(e_CodeWarning, e_IOFIle, "Failed to save file %s", m_FileName.c_str());
        ok = false;
    }
    m_Flags = 0;
    m_TempName.clear();
    return ok;
}

bool IOFile::FinishSecureSave()
{
    if ((m_Flags & IOFILEFLAG_NumberedBackup) != 0 && !CreateNumberedBackup(m_FileName))
        return false;
    if (rename(m_TempName.c_str(), m_FileName.c_str()) != 0)
    {
        RecordError(errno);
        NRV_LOG(e_CodeWarning, e_IOFIle, "Failed to rename file %s to %s", m_TempName.c_str(),
                m_FileName.c_str());
        return false;
    }
    if (!SyncFolderOf(m_FileName))
    {
        RecordError(errno);
        NRV_LOG(e_CodeWarning, e_IOFIle, "Failed to save file %s", m_FileName.c_str());
        return false;
    }
    return true;
}

void IOFile::RecordError(int error)
{
    m_LastError = ErrorCodeOf(error);
}

} // namespace nrv
