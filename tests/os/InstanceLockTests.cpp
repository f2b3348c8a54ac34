/*
 * Tests the per-folder instance lock. InstanceLock::Acquire takes a lock file inside the given
 * folder and reports one of four outcomes: acquired, held by another holder, failed, or folder
 * refused with a message. The tests show the lock belongs to the folder alone and excludes a
 * second holder even within one process. It ends on Release, when the object is destroyed, or when
 * the holding process dies, and a detached child does not keep it. The folder and the lock file
 * are checked before use, and a refused folder's message names it and the reason.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "os/InstanceLock.h"
#include "os/Process.h"
#include "os/Spawn.h"

namespace
{

class InstanceLockTest : public ::testing::Test
{
protected:
    // Mode 0755 leaves write access to the owner only, which keeps the folder acceptable to the
    // checks tested below; the mkdir result is ignored, so an existing folder is returned as well.
    std::string Folder(const std::string& name)
    {
        const std::string folder = m_Top / name;
        mkdir(folder.c_str(), 0755);
        return folder;
    }
    ostest::TempFolder m_Top;
};

TEST_F(InstanceLockTest, OneHolderPerFolderEvenWithinOneProcess)
{
    const std::string a = Folder("a");
    os::InstanceLock first, second, other;
    ASSERT_EQ(first.Acquire(a).m_Outcome, os::InstanceLock::e_Acquired);
    // A trailing slash names the same folder, so the lock must still be seen as held.
    const os::InstanceLock::Result refused = second.Acquire(a + "/");
    EXPECT_EQ(refused.m_Outcome, os::InstanceLock::e_Held);
    EXPECT_EQ(other.Acquire(Folder("b")).m_Outcome, os::InstanceLock::e_Acquired); // another installation
    // The lock file sits directly in the folder under a fixed name.
    EXPECT_EQ(first.GetPath(), a + "/Tovrin.lock");
    first.Release();
    // After Release the folder can be taken again, here by the object that was refused before.
    EXPECT_EQ(second.Acquire(a).m_Outcome, os::InstanceLock::e_Acquired);
}

// The lock is the folder's, not the environment's: holders with different runtime folders still exclude
// each other.
TEST_F(InstanceLockTest, DoesNotDependOnTheRuntimeFolder)
{
    const std::string folder = Folder("base");
    setenv("XDG_RUNTIME_DIR", Folder("runtime-1").c_str(), 1);
    os::InstanceLock first;
    ASSERT_EQ(first.Acquire(folder).m_Outcome, os::InstanceLock::e_Acquired);
    // The empty entry stands for removing the variable altogether, so both another runtime folder
    // and none at all are covered.
    for (const char* runtime : {"runtime-2", ""})
    {
        if (*runtime != '\0')
            setenv("XDG_RUNTIME_DIR", Folder(runtime).c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        os::InstanceLock second;
        EXPECT_EQ(second.Acquire(folder).m_Outcome, os::InstanceLock::e_Held) << runtime;
    }
    // Cleared so later tests do not inherit a variable that points into this test's temporary
    // folder.
    unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(InstanceLockTest, ReleasedWhenTheHolderDies)
{
    const std::string folder = Folder("base");
    // The pipe lets the parent wait until the child really holds the lock before testing it,
    // instead of racing the fork.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0)
    {
        os::InstanceLock lock;
        // Sends 1 only on a real acquire, so a failed setup in the child is told apart from a held
        // lock.
        char held = lock.Acquire(folder).m_Outcome == os::InstanceLock::e_Acquired ? 1 : 0;
        (void)!write(ready[1], &held, 1);
        pause(); // until killed: the lock is never released by hand
        _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 1);
    os::InstanceLock lock;
    EXPECT_EQ(lock.Acquire(folder).m_Outcome, os::InstanceLock::e_Held);
    // SIGKILL allows the child no cleanup, so a free lock afterwards shows the lock ends with the
    // process; waitpid first makes sure it is gone.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(lock.Acquire(folder).m_Outcome, os::InstanceLock::e_Acquired);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(InstanceLockTest, AStartedServerDoesNotInheritTheLock)
{
    const std::string folder = Folder("base");
    // A copy of sleep plays the server; asked to run 30 seconds, it is still alive when the lock
    // is checked.
    ASSERT_TRUE(ostest::CopySleep(m_Top / "server"));
    auto lock = std::make_unique<os::InstanceLock>();
    ASSERT_EQ(lock->Acquire(folder).m_Outcome, os::InstanceLock::e_Acquired);
    os::SpawnResult server = os::SpawnDetached({m_Top / "server", "30"});
    ASSERT_TRUE(server.m_Ok);
    lock.reset(); // the launcher ends; the server it started keeps running
    os::InstanceLock next;
    // Succeeds only if the still-running server kept no share of the lock.
    EXPECT_EQ(next.Acquire(folder).m_Outcome, os::InstanceLock::e_Acquired);
    // Ends the server so it does not outlive the test.
    os::RequestClose(server.m_Pid);
}

TEST_F(InstanceLockTest, RefusesALockFileThatIsASymbolicLink)
{
    const std::string folder = Folder("base");
    const std::string victim = m_Top / "victim";
    ostest::WriteFile(victim, "precious");
    // The lock file name is made a link to another file, so opening it would act on that file.
    ASSERT_EQ(symlink(victim.c_str(), (folder + "/Tovrin.lock").c_str()), 0);
    os::InstanceLock lock;
    EXPECT_EQ(lock.Acquire(folder).m_Outcome, os::InstanceLock::e_Failed);
    // The link's target must keep its content after the refusal.
    EXPECT_EQ(ostest::ReadFile(victim), "precious");
}

// A folder that someone else could change under us is refused with a message that names it and says why.
TEST_F(InstanceLockTest, RefusesAFolderOthersControl)
{
    // Each case makes the folder unsafe in one way and gives the reason expected at the end of the
    // refusal message.
    const struct
    {
        const char* m_Name;
        void (*m_Make)(const std::string& folder, const std::string& top);
        std::string m_Why;
        bool m_NeedsRoot;
    } cases[] = {
        {"link",
         [](const std::string& folder, const std::string& top)
         {
             mkdir((top + "/real").c_str(), 0755);
             ASSERT_EQ(symlink((top + "/real").c_str(), folder.c_str()), 0);
         },
         "it is a symbolic link", false},
        {"open to everyone",
         [](const std::string& folder, const std::string&)
         {
             ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
             // Even with the sticky bit set, write access for everyone leads to refusal.
             ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
         },
         "everyone may write to it", false},
        {"open to its group",
         [](const std::string& folder, const std::string&)
         {
             ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
             // Group write plus setgid; the expected message names the group by its number, taken
             // from getegid.
             ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
         },
         "the members of group " + std::to_string(getegid()) + " may write to it", false},
        {"another owner",
         [](const std::string& folder, const std::string&)
         {
             ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
             // Only root may give a folder to another uid, hence m_NeedsRoot for this case.
             ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
         },
         "it belongs to another user (uid 65534)", true},
    };
    for (const auto& sample : cases)
    {
        SCOPED_TRACE(sample.m_Name);
        if (sample.m_NeedsRoot && geteuid() != 0)
            continue; // only root can give a folder away
        const std::string folder = m_Top / sample.m_Name;
        // m_Make also gets the parent folder, for the case that creates a link target beside the
        // folder.
        sample.m_Make(folder, m_Top.Path());
        os::InstanceLock lock;
        const os::InstanceLock::Result result = lock.Acquire(folder);
        EXPECT_EQ(result.m_Outcome, os::InstanceLock::e_FolderRefused);
        EXPECT_EQ(result.m_Message,
                  "The folder " + folder + " cannot hold the instance lock: " + sample.m_Why);
        // A refused acquire leaves the object holding nothing.
        EXPECT_FALSE(lock.IsHeld());
    }
}

} // namespace
