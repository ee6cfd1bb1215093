/*
 * Exercises MoveToTrash and RemovePermanently on real files. Each Trash test first makes sure the
 * test trash from support/trash_home is the one GIO would use. It then moves items out of a
 * TempDir and finds them in that trash by their original path with TrashedName or HoldsTrashed.
 * Cases cover files, folders with content, symbolic links, non-ASCII names, failures that must
 * leave the item in place, and a tmpfs volume where trashing turns into permanent removal.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/dv_string.h"
#include "platform/trash.h"
#include "support/net_client.h"
#include "support/trash_home.h"

namespace fs = std::filesystem;
using pelmtest::TempDir;
using pelmtest::TestTrash;

namespace
{
IDvString_W Wide(const std::string& utf8)
{
    IDvString_W wide;
    wide.AssignFromUtf8(utf8.data(), static_cast<int32_t>(utf8.size()));
    return wide;
}

void WriteFile(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses symlink_status so a link counts as existing even when its target is gone; the error_code
// overload keeps a missing path from throwing.
bool Exists(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

class Trash : public ::testing::Test
{
protected:
    // Stops every test of the fixture early when the test trash is not in use, since items would
    // then land in a trash these checks cannot see.
    void SetUp() override { ASSERT_TRUE(TestTrash().InUse()) << "GIO would use another trash"; }

    TempDir m_dir;
};

TEST_F(Trash, FileGoesToTheTrashWithItsInfo)
{
    const fs::path file = m_dir.path / "a.txt";
    WriteFile(file, "hello");
    EXPECT_EQ(MoveToTrash(Wide(file.string())), TrashOutcome::Trashed);
    EXPECT_FALSE(Exists(file));
    // An empty name means the trash holds no entry recorded with this original path.
    const std::string name = TestTrash().TrashedName(file.string());
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(ReadFile(TestTrash().Files() + "/" + name), "hello");
}

TEST_F(Trash, FolderGoesWithAllItsContent)
{
    const fs::path folder = m_dir.path / "sub";
    fs::create_directories(folder / "deeper");
    WriteFile(folder / "deeper" / "x.txt", "x");
    EXPECT_EQ(MoveToTrash(Wide(folder.string())), TrashOutcome::Trashed);
    EXPECT_FALSE(Exists(folder));
    const std::string name = TestTrash().TrashedName(folder.string());
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(ReadFile(TestTrash().Files() + "/" + name + "/deeper/x.txt"), "x");
}

TEST_F(Trash, LinkGoesAsALinkAndItsTargetStays)
{
    fs::create_directories(m_dir.path / "target");
    WriteFile(m_dir.path / "target" / "kept.txt", "kept");
    const fs::path link = m_dir.path / "link";
    // The link points at a folder, so following it would take target's content; the checks below
    // show only the link itself moved.
    fs::create_directory_symlink(m_dir.path / "target", link);
    EXPECT_EQ(MoveToTrash(Wide(link.string())), TrashOutcome::Trashed);
    EXPECT_FALSE(Exists(link));
    EXPECT_EQ(ReadFile(m_dir.path / "target" / "kept.txt"), "kept");
    const std::string name = TestTrash().TrashedName(link.string());
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(fs::is_symlink(TestTrash().Files() + "/" + name));
}

TEST_F(Trash, NonAsciiNameKeepsItsPathInTheInfo)
{
    const fs::path file = m_dir.path / "Grüße €.txt";
    WriteFile(file, "g");
    EXPECT_EQ(MoveToTrash(Wide(file.string())), TrashOutcome::Trashed);
    EXPECT_TRUE(TestTrash().HoldsTrashed(file.string()));
}

TEST_F(Trash, FailuresLeaveTheItem)
{
    EXPECT_EQ(MoveToTrash(Wide((m_dir.path / "missing").string())), TrashOutcome::Failed);
    // An empty path is a failure too, not a no-op.
    EXPECT_EQ(MoveToTrash(IDvString_W()), TrashOutcome::Failed);

    // The trash keeps "<name>.trashinfo" beside each item: a name that has room only for itself
    // cannot get its info file, so the item cannot be trashed, whatever the caller's rights.
    const fs::path longName = m_dir.path / std::string(250, 'L');
    WriteFile(longName, "stays");
    EXPECT_EQ(MoveToTrash(Wide(longName.string())), TrashOutcome::Failed);
    EXPECT_EQ(ReadFile(longName), "stays");
}

// A tmpfs (here /dev/shm) has no trash GIO will use: items on it are removed for good.
TEST_F(Trash, VolumeWithoutTrashRemovesPermanently)
{
    struct statfs volume;
    // Skips unless /dev/shm exists, is a tmpfs and is writable by this user.
    if (statfs("/dev/shm", &volume) != 0 || volume.f_type != 0x01021994 /* TMPFS_MAGIC */ ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no writable tmpfs at /dev/shm";
    struct stat shm, home;
    ASSERT_EQ(stat("/dev/shm", &shm), 0);
    ASSERT_EQ(stat(getenv("HOME"), &home), 0);
    // When HOME is on the same device as /dev/shm, the test trash lives on that volume and items
    // there would be trashed, not removed.
    if (shm.st_dev == home.st_dev)
        GTEST_SKIP() << "the test trash is on /dev/shm itself";

    // The per-user trash folder at the top of the volume; whether it existed before is noted so
    // the test can tell if trashing made it.
    const std::string shmTrash = "/dev/shm/.Trash-" + std::to_string(getuid());
    const bool shmTrashBefore = Exists(shmTrash);
    std::string pattern = "/dev/shm/pelm-trash-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    fs::create_directories(dir / "sub" / "deeper");
    WriteFile(dir / "sub" / "deeper" / "x.txt", "x");
    WriteFile(dir / "plain.txt", "p");

    EXPECT_EQ(MoveToTrash(Wide((dir / "sub").string())), TrashOutcome::RemovedPermanently);
    EXPECT_EQ(MoveToTrash(Wide((dir / "plain.txt").string())), TrashOutcome::RemovedPermanently);
    EXPECT_FALSE(Exists(dir / "sub"));
    EXPECT_FALSE(Exists(dir / "plain.txt"));
    EXPECT_EQ(Exists(shmTrash), shmTrashBefore) << "no trash folder is made on such a volume";
    std::error_code ignored;
    // The mkdtemp folder is outside the TempDir, so it is removed here; errors are ignored so
    // cleanup cannot fail the test.
    fs::remove_all(dir, ignored);
}

TEST(RemovePermanently, TakesFoldersWithContentAndNeverFollowsLinks)
{
    TempDir dir;
    fs::create_directories(dir.path / "outside");
    WriteFile(dir.path / "outside" / "victim.txt", "safe");
    const fs::path item = dir.path / "item";
    fs::create_directories(item / "deeper");
    WriteFile(item / "deeper" / "x.txt", "x");
    // One link to a folder and one to a file, both leading outside the item: removal must delete
    // the links and keep victim.txt.
    fs::create_directory_symlink(dir.path / "outside", item / "deeper" / "folder-link");
    fs::create_symlink(dir.path / "outside" / "victim.txt", item / "file-link");

    EXPECT_TRUE(RemovePermanently(Wide(item.string())));
    EXPECT_FALSE(Exists(item));
    EXPECT_EQ(ReadFile(dir.path / "outside" / "victim.txt"), "safe");

    const fs::path link = dir.path / "link";
    fs::create_directory_symlink(dir.path / "outside", link);
    EXPECT_TRUE(RemovePermanently(Wide(link.string())));
    EXPECT_FALSE(Exists(link));
    EXPECT_EQ(ReadFile(dir.path / "outside" / "victim.txt"), "safe");

    // A path that does not exist counts as removed, while an empty path is a failure.
    EXPECT_TRUE(RemovePermanently(Wide((dir.path / "missing").string())));
    EXPECT_FALSE(RemovePermanently(IDvString_W()));
}
} // namespace
