/*
 * Runs the create-folder command against a TempFolder home that holds a folder, a file and a link
 * pointing inside home. Each reply is compared byte for byte with a status page or with an error
 * reply built on a separate harness. The table covers path normalization, links that stay inside
 * home, refusals and errno replies. Further tests cover a service prepared without a target and
 * check that the connection stays open.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "service_test_support.h"

using pelm_test::ServiceHarness;
using pelm_test::StatusPage;
using pelm_test::TempFolder;

namespace
{
// The exact bytes of the error reply for code (0: the 500 reply without a body).
std::string ErrorReply(int code)
{
    TempFolder scratch;
    ServiceHarness harness(scratch.Path());
    harness.service->SendErrorReply(code);
    return harness.sockets.Received();
}

bool IsFolder(const std::string& path)
{
    struct stat info;
    // lstat keeps a link to a folder from counting as a folder, so a passing row proves a real
    // folder exists.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(CreateFolder, Table)
{
    struct Row
    {
        const char* name;
        std::string query;  // after "/?cmd=create-folder"
        std::string reply;  // exact bytes expected
        std::string folder; // relative to home: must be a folder afterwards (empty: not checked)
    };
    const std::string ok = StatusPage(200);
    const std::string refused = ErrorReply(0);
    // Only the last component is created: a missing parent replies ENOENT and a file in the way
    // EEXIST, while an empty last component or the home itself is refused with the bodiless 500.
    const Row rows[] = {
        {"new folder", "&path=new", ok, "new"},
        {"existing folder succeeds", "&path=old", ok, "old"},
        {"new folder in a folder", "&path=old/inner", ok, "old/inner"},
        {"backslash separates", "&path=old\\inner2", ok, "old/inner2"},
        {"leading separators are dropped", "&path=//old/inner3", ok, "old/inner3"},
        {"dot components resolved", "&path=old/./x/../inner4", ok, "old/inner4"},
        {"non-ASCII name", "&path=old/Grüße €", ok, "old/Grüße €"},
        {"through a link that stays inside", "&path=inlink/viaLink", ok, "old/viaLink"},
        {"a link to a folder inside exists", "&path=inlink", ok, ""},
        {"missing parent: only the last level is made", "&path=a/b", ErrorReply(ENOENT), ""},
        {"a file of that name", "&path=file.txt", ErrorReply(EEXIST), ""},
        {"no path", "", refused, ""},
        {"empty path", "&path=", refused, ""},
        {"separators only", "&path=//", refused, ""},
        {"ends in a separator", "&path=new2/", refused, ""},
        {"the home folder itself", "&path=.", refused, ""},
    };
    TempFolder home;
    home.MakeFolder("old");
    home.MakeFile("file.txt", "content");
    // inlink points at old inside home, so a path through it is allowed and the new folder appears
    // under old.
    home.MakeLink("inlink", "old");
    ServiceHarness harness(home.Path());
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(harness.Handle("/?cmd=create-folder" + row.query));
        EXPECT_EQ(harness.sockets.Received(), row.reply);
        if (!row.folder.empty())
        {
            EXPECT_TRUE(IsFolder(home / row.folder));
        }
    }
    // After the loop, checks that the failed and refused rows made nothing and left the file and
    // the link as they were.
    EXPECT_FALSE(std::filesystem::exists(home / "a"));
    EXPECT_FALSE(std::filesystem::exists(home / "new2"));
    EXPECT_TRUE(std::filesystem::is_regular_file(home / "file.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(home / "inlink"));
}

TEST(CreateFolder, WithoutAHomeFolderNothingIsMade)
{
    TempFolder home;
    ServiceHarness harness(home.Path());
    harness.targetPointer = nullptr;
    // Prepare runs with targetPointer cleared, so the command has no home folder to work in and
    // must refuse.
    harness.service->Prepare();
    EXPECT_TRUE(harness.Handle("/?cmd=create-folder&path=new"));
    EXPECT_EQ(harness.sockets.Received(), ErrorReply(0));
    EXPECT_FALSE(std::filesystem::exists(home / "new"));
}

TEST(CreateFolder, KeepsTheConnection)
{
    TempFolder home;
    ServiceHarness harness(home.Path());
    EXPECT_TRUE(harness.Handle("/?cmd=create-folder&path=x"));
    EXPECT_FALSE(harness.request.closing);
    EXPECT_FALSE(harness.service->OwnsConnection());
}
} // namespace
