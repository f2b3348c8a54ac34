/*
 * Opens files for reading and writing over POSIX handles, and performs secure saves. With
 * SecureSave, Open writes into a locked temporary file, and Close flushes it, checks that the
 * target may be replaced, optionally makes a numbered backup, renames the temporary over the
 * target and syncs the folder. Failures are kept by RecordError as a raw errno and a coarse code
 * (none, disk full, other). Open on an already open file closes it first, which for a secure save
 * finishes that save.
 */
#include "nrv/IOFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nrv/Assert.h"
#include "nrv/Log.h"
#include "nrv/Paths.h"

#include "FileCalls.h"
#include "TemporaryFiles.h"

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

int OpenModeOf(uint32_t openFlags, bool truncate)
{
    if ((openFlags & IOFILEFLAG_Write) == 0)
        return O_RDONLY | O_CLOEXEC;
    // Any write mode creates a missing file; Read together with Write gives read-write access.
    int mode = ((openFlags & IOFILEFLAG_Read) != 0 ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC;
    if (truncate)
        mode |= O_TRUNC;
    if ((openFlags & IOFILEFLAG_WriteThrough) != 0)
        mode |= O_DSYNC;
    if ((openFlags & IOFILEFLAG_Append) != 0)
        mode |= O_APPEND;
    return mode;
}

// The old contents of a save that does not truncate.
bool CopyFileContents(const String& source, int target, int& error)
{
    const int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
    {
        error = errno;
        return false;
    }
    char block[64 * 1024];
    // Copies in 64 KiB blocks, retrying reads and writes interrupted by signals; a write that
    // makes no progress counts as EIO, and a clean end of the source leaves error at 0.
    for (;;)
    {
        const ssize_t got = read(from, block, sizeof(block));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            error = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < got;)
        {
            const ssize_t written =
                filecalls::WriteSome(target, block + done, static_cast<size_t>(got - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                error = written < 0 ? errno : EIO;
                close(from);
                return false;
            }
            done += written;
        }
    }
    close(from);
    return error == 0;
}

// A rename ignores the replaced file's own mode; a file marked read-only (chmod a-w) is kept, as the game's
// home platform refuses to replace a read-only file. Root passes every permission check, so its test is
// the write bits themselves.
bool TargetIsWritable(const String& target)
{
    struct stat info;
    // A target that stat can't reach, such as one not yet created, counts as writable.
    if (stat(target.c_str(), &info) != 0)
        return true;
    if (geteuid() == 0)
        return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    // The check uses the effective ids; EROFS is not taken as a read-only mark, which leaves the
    // rename to report it.
    return faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 || errno == EROFS;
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
        AssertFailed("AnyBitsSet(openFlags, (IOFILEFLAG_Read | IOFILEFLAG_Write))", __FILE__, __LINE__);
    // An empty path or one naming a folder by its trailing slash fails with EINVAL, before the
    // file already open is touched.
    if ((openFlags & (IOFILEFLAG_Read | IOFILEFLAG_Write)) == 0 || resolved.empty() || resolved.back() == '/')
    {
        if (errorOut != nullptr)
            *errorOut = EINVAL;
        return false;
    }
    Close();
    // Writing creates any missing parent folders first.
    if (writing && !ExtractDirectory(resolved).empty())
        CreateDirectoryPath(ExtractDirectory(resolved));
    m_FileName = resolved;
    const bool truncate = (openFlags & IOFILEFLAG_Truncate) != 0;
    if (writing && (openFlags & IOFILEFLAG_SecureSave) != 0)
    {
        if (!OpenSecureTemporary(openFlags, errorOut))
            return false;
    }
    else if (!OpenHandle(resolved, openFlags, truncate, errorOut))
        return false;
    m_LastError = e_ErrorNone;
    m_SystemError = 0;
    m_Flags = openFlags | ((openFlags & IOFILEFLAG_Read) != 0 ? IOBASEFLAG_Readable : 0) |
              (writing ? IOBASEFLAG_Writable : 0);
    // Without Truncate, writing continues after the existing data; for a secure save that is the
    // end of the copied contents.
    if (writing && !truncate)
        lseek(m_Handle, 0, SEEK_END);
    return true;
}

bool IOFile::OpenSecureTemporary(uint32_t openFlags, int* errorOut)
{
    // Saving through a symbolic link replaces the file it points to, not the link.
    struct stat info;
    if (lstat(m_FileName.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
    {
        // If the link can't be resolved, the link path itself stays the target.
        if (char* real = realpath(m_FileName.c_str(), nullptr))
        {
            m_FileName = String(real);
            std::free(real);
        }
    }
    const bool exists = stat(m_FileName.c_str(), &info) == 0;
    // Only a regular file can be replaced by renaming; a device or a pipe must never be swapped for a file.
    int error = exists && !S_ISREG(info.st_mode) ? EINVAL : 0;
    int handle = -1;
    if (error == 0)
    {
        SweepStaleTemporaries(m_FileName);
        int mode = (openFlags & IOFILEFLAG_Read) != 0 ? O_RDWR : O_WRONLY;
        if ((openFlags & IOFILEFLAG_WriteThrough) != 0)
            mode |= O_DSYNC;
        // A new file that holds secrets is the owner's alone; an existing file keeps its mode (below).
        const mode_t createMode = (openFlags & IOFILEFLAG_OwnerOnly) != 0 ? 0600 : 0666;
        handle = CreateLockedTemporary(m_FileName, mode, m_TempName, error, createMode);
    }
    // An existing file's permission bits are carried over to the temporary, and so to the saved
    // file.
    if (handle >= 0 && exists && fchmod(handle, info.st_mode & 07777) != 0)
        error = errno;
    // The warning is logged, and the failure then cancels the open below.
    if (handle >= 0 && error == 0 && exists && (openFlags & IOFILEFLAG_Truncate) == 0 &&
        !CopyFileContents(m_FileName, handle, error))
        NRV_LOG(e_CodeWarning, e_IOFIle, "Couldn't create secure mode preserving copy %s, errno %i",
                m_TempName.c_str(), error);
    // On any failure the temporary is closed and deleted, so the target is left as it was.
    if (error != 0)
    {
        if (handle >= 0)
        {
            close(handle);
            unlink(m_TempName.c_str());
        }
        m_TempName.clear();
        RecordError(error);
        if (errorOut != nullptr)
            *errorOut = error;
        return false;
    }
    posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
    m_Handle = handle;
    return true;
}

bool IOFile::OpenHandle(const String& openPath, uint32_t openFlags, bool truncate, int* errorOut)
{
    int handle;
    do
        handle = open(openPath.c_str(), OpenModeOf(openFlags, truncate), 0666);
    while (handle < 0 && errno == EINTR);
    struct stat info;
    int error = handle < 0 ? errno : 0;
    // Opening a folder read-only succeeds on POSIX, so folders are rejected afterwards with
    // EISDIR.
    if (handle >= 0 && fstat(handle, &info) == 0 && S_ISDIR(info.st_mode))
        error = EISDIR;
    if (error != 0)
    {
        if (handle >= 0)
            close(handle);
        RecordError(error);
        if (errorOut != nullptr)
            *errorOut = error;
        return false;
    }
    // Tells the kernel the expected access pattern; its result is not checked.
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
    bool ok = true;
    if ((m_Flags & IOFILEFLAG_SecureSave) != 0)
        ok = FinishSecureSave();
    else
    {
        // A close error is recorded only for files opened for writing, where it can mean lost
        // data.
        if (close(m_Handle) != 0 && CanWrite())
        {
            RecordError(errno);
            m_Flags |= IOBASEFLAG_Error;
        }
        if (CanWrite() && HasError())
        {
            NRV_LOG(e_CodeWarning, e_IOFIle, "Failed to save file %s", m_FileName.c_str());
            ok = false;
        }
    }
    // The handle and flags are reset whatever the outcome, so a failed Close still leaves the file
    // closed.
    m_Handle = -1;
    m_Flags = 0;
    m_TempName.clear();
    return ok;
}

// The temporary file stays open, and so locked against sweeps, until it has its final name.
bool IOFile::FinishSecureSave()
{
    // A stream already in error is not flushed; either failure deletes the temporary and leaves
    // the target as it was.
    if (!HasError() && filecalls::Sync(m_Handle) != 0)
    {
        RecordError(errno);
        m_Flags |= IOBASEFLAG_Error;
    }
    if (HasError())
    {
        NRV_LOG(e_CodeWarning, e_IOFIle, "Failed to save file %s%s, deleting it.", m_FileName.c_str(),
                m_TempName.c_str() + m_FileName.size());
        unlink(m_TempName.c_str());
        close(m_Handle);
        return false;
    }
    int error = 0;
    // renameFailed selects the rename warning; a failed backup has already been logged, so it
    // stays quiet here.
    bool renameFailed = true;
    if (!TargetIsWritable(m_FileName))
        error = EACCES;
    else if ((m_Flags & IOFILEFLAG_NumberedBackup) != 0 && !CreateNumberedBackup(m_FileName))
    {
        error = errno != 0 ? errno : EIO; // already logged, with the backup's name
        renameFailed = false;
    }
    else if (filecalls::Rename(m_TempName.c_str(), m_FileName.c_str()) != 0)
        error = errno;
    if (error != 0)
    {
        if (renameFailed)
            NRV_LOG(e_CodeWarning, e_IOFIle, "Failed to rename file %s to %s", m_TempName.c_str(),
                    m_FileName.c_str());
        // The temporary is deleted while still open and locked, and the target keeps its old
        // contents.
        unlink(m_TempName.c_str());
        close(m_Handle);
        RecordError(error);
        return false;
    }
    // The data was flushed before the rename; nothing is left for close to report.
    close(m_Handle);
    // A failed folder sync returns false even though the rename has already taken place.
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
    // Keeps the coarse code and the raw errno side by side; Open resets both on success.
    m_LastError = ErrorCodeOf(error);
    m_SystemError = error;
}

} // namespace nrv
