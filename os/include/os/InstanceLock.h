#pragma once

#include <string>

namespace os
{

// One holder per folder on this machine, whatever the holders' environment: an flock() on a file in the
// folder itself, so the kernel drops it when the holder ends, even by a crash.
class InstanceLock
{
public:
    enum Outcome
    {
        e_Acquired,
        e_Held,          // another holder has it
        e_FolderRefused, // the folder cannot be trusted with the lock (see the message)
        e_Failed,        // the lock file cannot be opened or locked (see the message)
    };
    struct Result
    {
        Outcome m_Outcome = e_Failed;
        std::string m_Message; // why the lock was not taken; names the folder or file
    };

    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // Locks <folder>/<fileName>. The folder must be a real folder (not a symbolic link) that belongs to this
    // user and that nobody else may write to (neither its group nor everyone): otherwise someone else could
    // swap the lock file, or the socket and programs beside it, under us.
    Result Acquire(const std::string& folder, const std::string& fileName = "Tovrin.lock");
    void Release();
    bool IsHeld() const { return m_Fd >= 0; }
    const std::string& GetPath() const { return m_Path; }

private:
    int m_Fd = -1;
    std::string m_Path;
};

} // namespace os
