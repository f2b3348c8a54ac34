#pragma once

#include <string>

namespace os
{

// One holder per name on this machine and user. The lock is an flock() on a file in the user's runtime
// folder, so the kernel drops it when the holder dies: a crashed holder never blocks the next one.
class InstanceLock
{
public:
    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // False when another holder has it or the lock file cannot be used (the reason is logged).
    bool Acquire(const std::string& name);
    void Release();
    bool IsHeld() const { return m_Fd >= 0; }
    const std::string& GetPath() const { return m_Path; }

    // $XDG_RUNTIME_DIR when it is set and absolute, else <fallbackParent>/tovrin-<uid>, created 0700 and
    // checked to be ours and closed to others. Empty when neither can be used.
    static std::string GetLockFolder(const std::string& fallbackParent = "/tmp");
    // A file name for the lock: '/' and control characters replaced, dots at the start guarded, and a very
    // long name shortened with a hash of the whole so that different names stay different.
    static std::string MakeFileName(const std::string& name);

private:
    int m_Fd = -1;
    std::string m_Path;
};

} // namespace os
