#pragma once

#include "CrashSafe.h"

namespace nrv::crash
{

// The machine's storage file systems, each as ["mount point",total MiB,free MiB] with ",available MiB" before
// the "]" when that differs from the free size; entries separated by ",". Only file systems on local disks,
// each once. Returns the number of entries. Safe in a signal handler.
unsigned AppendDiskSpaceList(SafeText& list);
// Same, from the text of a mounts table (as /proc/self/mounts), for tests.
unsigned AppendDiskSpaceListFrom(const char* mounts, size_t size, SafeText& list);

} // namespace nrv::crash
