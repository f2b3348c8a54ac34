#pragma once

// The temporary files through which a file is replaced whole: "<target>.tmp.<6 hex digits>" beside the
// target, each save its own, locked while its save lives, so one left by a killed save can be told apart from
// one that another save is still writing.

#include <sys/types.h>

#include "nrv/String.h"

namespace nrv
{

// Creates a new temporary file beside target, exclusively, and holds an flock on it until the handle is
// closed. openMode adds the access mode (O_WRONLY or O_RDWR) and flags such as O_DSYNC. -1 with error set
// when none could be created.
// createMode is the new file's permission bits before the umask.
int CreateLockedTemporary(const String& target, int openMode, String& name, int& error,
                          mode_t createMode = 0666);
// Deletes the temporary files of target that no live save holds: what a killed save left behind.
void SweepStaleTemporaries(const String& target);
// True when name (a bare file name) is one of targetName's temporary files.
bool IsTemporaryNameOf(const std::string& name, const std::string& targetName);
// After a rename the new name lives in the folder's entries, which need their own flush to survive a crash.
bool SyncFolderOf(const String& path);

} // namespace nrv
