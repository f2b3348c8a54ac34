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

// Each test gets its own runtime folder.
class InstanceLockTest : public ::testing::Test
{
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", m_Runtime.Path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
    ostest::TempFolder m_Runtime;
};

TEST_F(InstanceLockTest, OneHolderPerNameEvenWithinOneProcess)
{
    os::InstanceLock first, second, other;
    ASSERT_TRUE(first.Acquire("Tovrin-_srv_a_"));
    EXPECT_FALSE(second.Acquire("Tovrin-_srv_a_"));
    EXPECT_TRUE(other.Acquire("Tovrin-_srv_b_")); // another installation runs side by side
    EXPECT_EQ(first.GetPath(), m_Runtime / "Tovrin-_srv_a_.lock");
    first.Release();
    EXPECT_TRUE(second.Acquire("Tovrin-_srv_a_"));
}

TEST_F(InstanceLockTest, ReleasedWhenTheHolderDies)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0)
    {
        os::InstanceLock lock;
        char held = lock.Acquire("Tovrin-_srv_") ? 1 : 0;
        (void)!write(ready[1], &held, 1);
        pause(); // until killed: the lock is never released by hand
        _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 1);
    os::InstanceLock lock;
    EXPECT_FALSE(lock.Acquire("Tovrin-_srv_"));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(lock.Acquire("Tovrin-_srv_"));
    close(ready[0]);
    close(ready[1]);
}

TEST_F(InstanceLockTest, AStartedServerDoesNotInheritTheLock)
{
    ostest::TempFolder folder;
    ASSERT_TRUE(ostest::CopySleep(folder / "server"));
    auto lock = std::make_unique<os::InstanceLock>();
    ASSERT_TRUE(lock->Acquire("Tovrin-_srv_"));
    os::SpawnResult server = os::SpawnDetached({folder / "server", "30"});
    ASSERT_TRUE(server.m_Ok);
    lock.reset(); // the launcher ends; the server it started keeps running
    os::InstanceLock next;
    EXPECT_TRUE(next.Acquire("Tovrin-_srv_"));
    os::RequestClose(server.m_Pid);
}

TEST_F(InstanceLockTest, RefusesALockFileThatIsASymbolicLink)
{
    const std::string victim = m_Runtime / "victim";
    ostest::WriteFile(victim, "precious");
    ASSERT_EQ(symlink(victim.c_str(), (m_Runtime / "Tovrin-x.lock").c_str()), 0);
    os::InstanceLock lock;
    EXPECT_FALSE(lock.Acquire("Tovrin-x"));
    EXPECT_EQ(ostest::ReadFile(victim), "precious");
}

TEST(InstanceLockNames, BecomeSafeFileNames)
{
    EXPECT_EQ(os::InstanceLock::MakeFileName("Tovrin-_opt_Tovrin_"), "Tovrin-_opt_Tovrin_.lock");
    EXPECT_EQ(os::InstanceLock::MakeFileName("Tovrin-/srv/a/"), "Tovrin-_srv_a_.lock");
    EXPECT_EQ(os::InstanceLock::MakeFileName(".."), "_...lock");
    EXPECT_EQ(os::InstanceLock::MakeFileName(""), "_.lock");
    EXPECT_EQ(os::InstanceLock::MakeFileName("a\nb"), "a_b.lock");

    // Deep base folders give names past the file system's limit; they must stay apart after shortening.
    const std::string deep = "Tovrin-" + std::string(300, 'x');
    const std::string a = os::InstanceLock::MakeFileName(deep + "a");
    const std::string b = os::InstanceLock::MakeFileName(deep + "b");
    EXPECT_LE(a.size(), 255u);
    EXPECT_NE(a, b);
}

TEST(InstanceLockFolder, FallsBackToAPrivateFolderAndRefusesForeignOnes)
{
    ostest::TempFolder parent;
    unsetenv("XDG_RUNTIME_DIR");
    const std::string expected = parent / ("tovrin-" + std::to_string(geteuid()));
    EXPECT_EQ(os::InstanceLock::GetLockFolder(parent.Path()), expected);
    struct stat info
    {
    };
    ASSERT_EQ(stat(expected.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    chmod(expected.c_str(), 0777); // opened up by someone: no longer trusted
    EXPECT_EQ(os::InstanceLock::GetLockFolder(parent.Path()), "");
    rmdir(expected.c_str());
    ASSERT_EQ(symlink(parent.Path().c_str(), expected.c_str()), 0); // a planted link
    EXPECT_EQ(os::InstanceLock::GetLockFolder(parent.Path()), "");
}

} // namespace
