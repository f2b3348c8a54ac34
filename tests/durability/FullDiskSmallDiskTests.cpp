// Every save path on a real small disk (a tmpfs in a mount namespace of its own) that is full when the save
// starts or fills up during it: the old files stay whole, nothing is left behind, the save says it failed,
// and once there is room again the next save works. Skipped where the machine allows no such namespace.
#include <fcntl.h>

#include <gtest/gtest.h>

#include "SavePaths.h"

using namespace durability;

namespace
{

constexpr size_t c_DiskBytes = 128 * 1024;

// Takes every free byte of the disk that holds folder.
bool FillUp(const std::string& filler)
{
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0)
    {
    }
    const bool full = errno == ENOSPC;
    close(fd);
    return full;
}

class SmallDisk : public testing::TestWithParam<size_t>
{
};

} // namespace

TEST_P(SmallDisk, OldFilesStayWholeAndTheNextSaveWorksOnceThereIsRoom)
{
    const SavePath& path = SavePaths()[GetParam()];
    std::string base = (std::filesystem::temp_directory_path() / "tovrin-small-XXXXXX").string();
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    std::string folder;
    {
        Scene probe(base);
        path.m_Prepare(probe);
        folder = path.m_Folder(probe);
    }
    std::filesystem::create_directories(folder);
    const int result = RunOnSmallDisk(folder, c_DiskBytes,
                                      [&]
                                      {
                                          Scene scene(base);
                                          path.m_Prepare(scene);
                                          const auto before = ContentsBelow(folder);
                                          const std::string filler = folder + "/filler";
                                          if (!FillUp(filler))
                                              return 10;
                                          if (path.m_Save(scene))
                                              return 11;
                                          auto after = ContentsBelow(folder);
                                          after.erase(filler);
                                          if (after != before)
                                              return 12;
                                          unlink(filler.c_str());
                                          scene.m_Recovering = true;
                                          return path.m_Save(scene) ? 0 : 13;
                                      });
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    if (result == e_NoSmallDisk)
        GTEST_SKIP() << "this machine allows no private mount namespace for a small tmpfs";
    // 10: the disk did not fill up; 11: the save said it worked; 12: an old file changed or a file was left;
    // 13: the save with room again failed.
    EXPECT_EQ(result, 0);
}

INSTANTIATE_TEST_SUITE_P(SavePaths, SmallDisk, testing::Range<size_t>(0, SavePaths().size()),
                         [](const testing::TestParamInfo<size_t>& info)
                         {
                             std::string name = SavePaths()[info.param].m_Name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });
