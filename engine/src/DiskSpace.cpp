/*
 * Builds a list of the local disk file systems and their sizes for a crash report, without
 * allocating. AppendDiskSpaceList reads /proc/self/mounts into a static buffer and passes the
 * bytes to AppendDiskSpaceListFrom. That function walks the lines and decodes the first three
 * fields with TakeField. It keeps only local types that stat and statvfs accept, and drops repeats
 * by device number. Each kept entry is written through AppendJsonString and the size arithmetic.
 * The static buffer is reused on every call.
 */
#include "DiskSpace.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace nrv::crash
{

namespace
{
// Static, so reading the table needs neither heap nor a large stack frame. Only the first 64 KiB
// of the table is read, and a cut last line parses as whatever fields it holds.
char s_Mounts[64 * 1024];

// File systems on the machine's own disks. Network, FUSE and pseudo file systems are left out: a stat of a
// network mount whose server is gone, or of a FUSE mount whose daemon has stopped, can block, and the list is
// also built after a crash.
bool IsLocalDiskType(const char* type)
{
    // Compared by exact name, so an unknown or empty type is never counted as local.
    static const char* const s_Types[] = {"ext2",  "ext3", "ext4",     "xfs",      "btrfs",
                                          "zfs",   "f2fs", "vfat",     "exfat",    "ntfs",
                                          "ntfs3", "jfs",  "reiserfs", "bcachefs", "overlay"};
    for (const char* candidate : s_Types)
    {
        if (SafeEquals(type, candidate))
            return true;
    }
    return false;
}

// A field of a mounts line, with the table's octal escapes ("\040" for a blank) decoded.
const char* TakeField(const char*& at, const char* end, char* out, size_t capacity)
{
    // A field stops at a blank or newline, so an escaped blank stays inside the field. Bytes past
    // capacity minus one are dropped but still consumed, which keeps 'at' in step. For example,
    // "My\040Disk" gives "My Disk", with the three escape digits consumed. capacity must be at
    // least 1, because the terminator is always written.
    size_t size = 0;
    while (at < end && *at != ' ' && *at != '\n')
    {
        char c = *at++;
        // Only a first digit from 0 to 3 starts an escape, which keeps the value within a byte:
        // 3*64+7*8+7 = 255.
        if (c == '\\' && end - at >= 3 && at[0] >= '0' && at[0] <= '3')
        {
            c = static_cast<char>((at[0] - '0') * 64 + (at[1] - '0') * 8 + (at[2] - '0'));
            at += 3;
        }
        if (size + 1 < capacity)
            out[size++] = c;
    }
    out[size] = '\0';
    // Skips the separating blanks, so the next call starts on the next field.
    while (at < end && *at == ' ')
        ++at;
    return out;
}

void AppendJsonString(SafeText& list, const char* text)
{
    list.Append('"');
    for (; *text != '\0'; ++text)
    {
        const unsigned char c = static_cast<unsigned char>(*text);
        if (c == '"' || c == '\\')
            list.Append('\\').Append(static_cast<char>(c));
        else if (c < 0x20)
            list.Append("\\u00").AppendHex(c, 2);
        else
            list.Append(static_cast<char>(c));
    }
    list.Append('"');
}
} // namespace

unsigned AppendDiskSpaceListFrom(const char* mounts, size_t size, SafeText& list)
{
    unsigned count = 0;
    // Device numbers already listed. After 64 distinct devices, more are still listed but no
    // longer remembered.
    unsigned long seen[64];
    unsigned seenCount = 0;
    const char* end = mounts + size;
    for (const char* line = mounts; line < end;)
    {
        const char* lineEnd = line;
        while (lineEnd < end && *lineEnd != '\n')
            ++lineEnd;
        char device[512], mountPoint[1024], type[64];
        const char* at = line;
        TakeField(at, lineEnd, device, sizeof(device));
        TakeField(at, lineEnd, mountPoint, sizeof(mountPoint));
        TakeField(at, lineEnd, type, sizeof(type));
        // On a last line without a newline this lands one past end, which ends the loop.
        line = lineEnd + 1;
        struct stat facts
        {
        };
        struct statvfs space
        {
        };
        // A line is kept only for an absolute mount point of a local type that is a reachable
        // directory with a nonzero block count. Any failure skips the line without a trace.
        if (mountPoint[0] != '/' || !IsLocalDiskType(type) || stat(mountPoint, &facts) != 0 ||
            !S_ISDIR(facts.st_mode) || statvfs(mountPoint, &space) != 0 || space.f_blocks == 0)
            continue;
        // A bind mount shows the same file system again.
        bool repeated = false;
        for (unsigned i = 0; i < seenCount; ++i)
            repeated = repeated || seen[i] == facts.st_dev;
        if (repeated)
            continue;
        if (seenCount < sizeof(seen) / sizeof(seen[0]))
            seen[seenCount++] = facts.st_dev;
        // The block counts are in units of f_frsize. f_bsize is used when a file system reports
        // zero for it.
        const uint64_t unit = space.f_frsize != 0 ? space.f_frsize : space.f_bsize;
        // Shifting the bytes right by 20 gives whole MiB, rounded down. For example, 1,000,000
        // blocks of 4096 bytes give 3906 MiB.
        const uint64_t total = (space.f_blocks * unit) >> 20;
        const uint64_t free = (space.f_bfree * unit) >> 20;
        const uint64_t available = (space.f_bavail * unit) >> 20;
        if (count > 0)
            list.Append(',');
        list.Append('[');
        AppendJsonString(list, mountPoint);
        list.Append(',').AppendUnsigned(static_cast<uint32_t>(total)).Append(',');
        list.AppendUnsigned(static_cast<uint32_t>(free));
        // Written only when it differs from free, as when blocks are reserved for privileged
        // users.
        if (available != free)
            list.Append(',').AppendUnsigned(static_cast<uint32_t>(available));
        list.Append(']');
        ++count;
    }
    return count;
}

unsigned AppendDiskSpaceList(SafeText& list)
{
    // Raw open and read rather than stdio, so the path allocates nothing.
    const int fd = open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t size = 0;
    for (;;)
    {
        const ssize_t got = read(fd, s_Mounts + size, sizeof(s_Mounts) - size);
        if (got < 0 && errno == EINTR)
            continue;
        // Stops on end of file, on an error other than EINTR, or once the buffer is full.
        if (got <= 0 || (size += static_cast<size_t>(got)) == sizeof(s_Mounts))
            break;
    }
    close(fd);
    return AppendDiskSpaceListFrom(s_Mounts, size, list);
}

} // namespace nrv::crash
