/*
 * Tests the list command from request to socket bytes. Each test builds folders and files under a
 * temporary home folder named share and sets fixed modification times. It sends "/?cmd=list" plus
 * a query through ServiceHarness and compares the whole reply with one built by ListingReply and
 * ListingBody. Where entry order matters, the test reads the folder itself with ReadOrder and
 * reverses that order, as the service lists it. Besides the reply, tests check the harness
 * target's shownFolders record and that refused paths get the 404 status page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "build_info.h"
#include "service_test_support.h"

using pelm_test::ServiceHarness;
using pelm_test::StatusPage;
using pelm_test::TempFolder;

namespace
{

// Opens every expected body; the listing layout uses CRLF line ends and tab indentation
// throughout, so expected text must match byte for byte.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// One expected Item as the strings the reply carries: the decimal byte count, a type of "1" for
// folders and "0" for files as these tests use them, and the decimal timestamp.
struct Entry
{
    std::string name;
    std::string size;
    std::string type;
    std::string timestamp;
};

std::string ItemLines(const Entry& entry)
{
    // Each attribute sits on its own line indented by two tabs, and the item ends with a
    // self-closing "/>" line.
    return "\t<Item\r\n\t\tName=\"" + entry.name + "\"\r\n\t\tSize=\"" + entry.size + "\"\r\n\t\tType=\"" +
           entry.type + "\"\r\n\t\tTimestamp=\"" + entry.timestamp + "\"\r\n\t\t/>\r\n";
}

// The listing document, items in the order given.
std::string ListingBody(const std::string& currentPath, const std::vector<Entry>& items)
{
    std::string body = kDeclaration + "<PelmResponse\r\n\tCurrentPath=\"" + currentPath + "\"\r\n";
    // With no items the root closes itself after CurrentPath; for example ListingBody("docs", {})
    // ends in "CurrentPath=\"docs\"\r\n\t/>\r\n". Otherwise the root opens with "\t>" and needs
    // its own closing tag.
    if (items.empty())
        return body + "\t/>\r\n";
    body += "\t>\r\n";
    for (const Entry& item : items)
        body += ItemLines(item);
    return body + "</PelmResponse>\r\n";
}

std::string ListingReply(const std::string& body)
{
    // Content-Length is the body's byte count, so the expected head changes whenever the body
    // does.
    return std::string("HTTP/1.1 200 OK\r\nServer: Pelm/") + kPelmVersion +
           "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The names of folder in the order the file system gives them, without "." and "..".
std::vector<std::string> ReadOrder(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // An unreadable folder gives an empty list; callers catch that through their size checks.
    if (dir == nullptr)
        return names;
    while (const dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

void SetModificationTime(const std::string& path, time_t seconds)
{
    // The first timespec leaves the access time alone through UTIME_OMIT, and the second sets the
    // modification time with zero nanoseconds. AT_SYMLINK_NOFOLLOW changes a link's own time
    // rather than its target's. A failed ASSERT here returns only from this helper.
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class ListCommand : public ::testing::Test
{
protected:
    // Handle must report the request as handled; the reply is whatever the service sent on the
    // socket.
    std::string List(const std::string& query)
    {
        EXPECT_TRUE(m_harness.Handle("/?cmd=list" + query));
        return m_harness.sockets.Received();
    }

    TempFolder m_temp;
    // The comma expression creates share before m_home takes its path. Declaration order matters:
    // m_temp, then m_home, then m_harness built on m_home.
    std::string m_home = (m_temp.MakeFolder("share"), m_temp / "share");
    ServiceHarness m_harness{m_home};
};

TEST_F(ListCommand, EmptyFolderLayoutIsExact)
{
    m_temp.MakeFolder("share/docs");
    EXPECT_EQ(List("&path=docs"), ListingReply(ListingBody("docs", {})));
}

TEST_F(ListCommand, HomeFolderHasEmptyCurrentPath)
{
    // Absent, empty and "/" paths, and a path that climbs back to home, all list the home folder
    // with an empty CurrentPath.
    EXPECT_EQ(List(""), ListingReply(ListingBody("", {})));
    EXPECT_EQ(List("&path="), ListingReply(ListingBody("", {})));
    EXPECT_EQ(List("&path=/"), ListingReply(ListingBody("", {})));
    EXPECT_EQ(List("&path=a/.."), ListingReply(ListingBody("", {})));
}

TEST_F(ListCommand, CurrentPathUsesSlashesWithoutOuterSeparators)
{
    m_temp.MakeFolder("share/a/b");
    // %5C is a backslash, so backslashes count as separators. Leading and trailing separators are
    // dropped, and doubled separators and "." segments collapse.
    EXPECT_EQ(List("&path=%5Ca%5Cb%5C"), ListingReply(ListingBody("a/b", {})));
    EXPECT_EQ(List("&path=//a/./b/"), ListingReply(ListingBody("a/b", {})));
}

TEST_F(ListCommand, EntriesComeInReverseOfTheFileSystemOrder)
{
    m_temp.MakeFolder("share/docs/a");
    m_temp.MakeFile("share/docs/b.txt", "twelve bytes");
    m_temp.MakeFile("share/docs/c.txt", "");
    SetModificationTime(m_temp / "share/docs/a", 1000);
    SetModificationTime(m_temp / "share/docs/b.txt", 2000);
    SetModificationTime(m_temp / "share/docs/c.txt", 3000);
    // The folder reports size 0 and type 1; b.txt holds twelve bytes.
    const Entry known[] = {
        {"a", "0", "1", "1000"}, {"b.txt", "12", "0", "2000"}, {"c.txt", "0", "0", "3000"}};

    std::vector<Entry> expected;
    // Inserting each name at the front reverses the readdir order; for example, c.txt, a, b.txt
    // becomes b.txt, a, c.txt.
    for (const std::string& name : ReadOrder(m_temp / "share/docs"))
        expected.insert(expected.begin(), *std::find_if(std::begin(known), std::end(known),
                                                        [&](const Entry& e) { return e.name == name; }));
    // Confirms the folder held exactly the three entries made above.
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(List("&path=docs"), ListingReply(ListingBody("docs", expected)));
}

TEST_F(ListCommand, HiddenEntriesAreLeftOut)
{
    // Names beginning with a dot are left out, whether they are files or folders.
    m_temp.MakeFile("share/.hidden.txt", "x");
    m_temp.MakeFolder("share/.hiddenFolder");
    m_temp.MakeFile("share/shown.txt", "x");
    SetModificationTime(m_temp / "share/shown.txt", 100);
    EXPECT_EQ(List(""), ListingReply(ListingBody("", {{"shown.txt", "1", "0", "100"}})));
}

TEST_F(ListCommand, NamesAreEscapedUtf8)
{
    // The name's UTF-8 bytes come through unchanged, while &, < and > are written as entities.
    m_temp.MakeFile("share/Gr\xc3\xbc\xc3\x9f & <co>.txt", "");
    SetModificationTime(m_temp / "share/Gr\xc3\xbc\xc3\x9f & <co>.txt", 5);
    EXPECT_EQ(List(""),
              ListingReply(ListingBody("", {{"Gr\xc3\xbc\xc3\x9f &amp; &lt;co&gt;.txt", "0", "0", "5"}})));
}

TEST_F(ListCommand, SizeIs64BitAndFoldersHaveSizeZero)
{
    const std::string big = m_temp / "share/big.bin";
    const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate extends the file without writing data. The size needs more than 32 bits, so a
    // narrower count would wrap.
    ASSERT_EQ(ftruncate(fd, 5368709121LL), 0); // sparse: 5 GiB and one byte
    close(fd);
    SetModificationTime(big, 100);
    EXPECT_EQ(List(""), ListingReply(ListingBody("", {{"big.bin", "5368709121", "0", "100"}})));
}

TEST_F(ListCommand, TimestampIsTheLow32BitsOfTheSecondsSince1970)
{
    struct Row
    {
        const char* name;
        time_t seconds;
        const char* timestamp;
    };
    // The timestamp is the modification time taken modulo 2^32 as unsigned. So -100 gives
    // 4294967296 - 100 = 4294967196, and 4294967296 + 7 gives 7, while 2147483648 fits and stays
    // as it is.
    const Row rows[] = {
        {"1970-01-01 00:01:40", 100, "100"},
        {"before 1970", -100, "4294967196"},
        {"the epoch", 0, "0"},
        {"past 2106", 4294967296LL + 7, "7"},
        {"past 2038", 2147483648LL, "2147483648"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The same file is made again each round, and its time is then reset; the expected size
        // "0" shows it is empty.
        m_temp.MakeFile("share/t.txt");
        SetModificationTime(m_temp / "share/t.txt", row.seconds);
        EXPECT_EQ(List(""), ListingReply(ListingBody("", {{"t.txt", "0", "0", row.timestamp}})));
    }
}

TEST_F(ListCommand, OnlyFoldersWhenTheValueIsExactlyOne)
{
    m_temp.MakeFolder("share/sub");
    m_temp.MakeFile("share/file.txt", "abc");
    SetModificationTime(m_temp / "share/sub", 100);
    SetModificationTime(m_temp / "share/file.txt", 200);
    const Entry folder = {"sub", "0", "1", "100"};
    const Entry file = {"file.txt", "3", "0", "200"};
    std::vector<Entry> all;
    // all holds the full listing in reverse readdir order, as the service produces it.
    for (const std::string& name : ReadOrder(m_home))
        all.insert(all.begin(), name == "sub" ? folder : file);

    struct Row
    {
        const char* name;
        const char* query;
        bool foldersOnly;
    };
    // Only a value that reads as the integer 1 filters to folders. A leading blank is skipped and
    // the parameter name's case is ignored. 4294967297 is not cut to 1, so the value is read wider
    // than 32 bits.
    const Row rows[] = {
        {"1", "&onlyfolders=1", true},
        {"1 with a leading blank", "&onlyfolders=%201", true},
        {"parameter name in other case", "&OnlyFolders=1", true},
        {"2", "&onlyfolders=2", false},
        {"true", "&onlyfolders=true", false},
        {"0", "&onlyfolders=0", false},
        {"empty", "&onlyfolders=", false},
        {"absent", "", false},
        {"2^32 + 1 is not 1", "&onlyfolders=4294967297", false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Cleared each round so the check sees only this request's effect on the host view.
        m_harness.target.shownFolders.clear();
        const std::string reply = List(row.query);
        EXPECT_EQ(reply, ListingReply(ListingBody("", row.foldersOnly ? std::vector<Entry>{folder} : all)));
        // Only a full listing moves the host's file view.
        EXPECT_EQ(m_harness.target.shownFolders,
                  row.foldersOnly ? std::vector<std::string>{} : std::vector<std::string>{m_home});
    }
}

TEST_F(ListCommand, HostViewFollowsTheListedFolder)
{
    m_temp.MakeFolder("share/a/b");
    // The host view gets the absolute path with forward slashes, although the query used a
    // backslash.
    List("&path=a%5Cb");
    EXPECT_EQ(m_harness.target.shownFolders, std::vector<std::string>{m_temp / "share/a/b"});
}

TEST_F(ListCommand, RefusedPathsGetThe404Page)
{
    m_temp.MakeFile("share/file.txt", "x");
    m_temp.MakeFolder("outside/x");
    m_temp.MakeFolder("SHARE/x");
    m_temp.MakeFolder("share/sub");
    // Paths are refused when they name a file or a missing folder, or when they resolve outside
    // home. The name match is case-sensitive, so SHARE is outside. Links that lead outside home,
    // or to nothing, are refused too.
    m_temp.MakeLink("share/linkOut", m_temp / "outside");
    m_temp.MakeLink("share/dangling", m_temp / "outside/missing");
    struct Row
    {
        const char* name;
        std::string query;
    };
    const Row rows[] = {
        {"a file", "&path=file.txt"},
        {"a missing folder", "&path=missing"},
        {"leaving the home folder", "&path=../outside/x"},
        {"climbing above the home folder", "&path=sub/../.."},
        {"sibling differing only in case", "&path=../SHARE/x"},
        {"link leading outside", "&path=linkOut"},
        {"below a link leading outside", "&path=linkOut/x"},
        {"dangling link", "&path=dangling"},
        // The engine decoded the target once: "%00" here reaches the map as a 0 byte in the
        // value, a raw 0 byte as a 0 byte in the query.
        {"0 byte decoded from the value", "&path=sub%00/../.."},
        {"0 byte in the query", std::string("&path=sub\0/../..", 16)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        m_harness.target.shownFolders.clear();
        EXPECT_EQ(List(row.query), StatusPage(404));
        // A refused listing leaves the host's view where it was.
        EXPECT_TRUE(m_harness.target.shownFolders.empty());
    }
}

TEST_F(ListCommand, LinksInsideWorkAndLinksOutsideAreLeftOut)
{
    m_temp.MakeFolder("share/real");
    m_temp.MakeFile("share/real/inner.txt", "inner");
    m_temp.MakeFolder("outside");
    m_temp.MakeFile("outside/secret.txt", "secret");
    m_temp.MakeLink("share/linkIn", "real");
    m_temp.MakeLink("share/linkOut", m_temp / "outside");
    m_temp.MakeLink("share/linkOutFile", m_temp / "outside/secret.txt");
    m_temp.MakeLink("share/dangling", "missing");
    SetModificationTime(m_temp / "share/real", 100);
    SetModificationTime(m_temp / "share/real/inner.txt", 200);

    // A link that stays inside lists as what it leads to, and can be listed itself.
    std::vector<Entry> expected;
    for (const std::string& name : ReadOrder(m_home))
    {
        // linkIn leads to "real" inside home, so it lists as a folder with real's time of 100.
        // linkOut, linkOutFile and dangling are left out.
        if (name == "real" || name == "linkIn")
            expected.insert(expected.begin(), {name, "0", "1", "100"});
    }
    EXPECT_EQ(List(""), ListingReply(ListingBody("", expected)));
    // Listing through the link keeps the link's own name in CurrentPath.
    EXPECT_EQ(List("&path=linkIn"), ListingReply(ListingBody("linkIn", {{"inner.txt", "5", "0", "200"}})));
}

TEST_F(ListCommand, NoHomeFolderGetsThe404Page)
{
    // With no home answer from the target, Prepare leaves the service without a home folder.
    m_harness.target.home = "";
    m_harness.service->Prepare();
    EXPECT_EQ(List(""), StatusPage(404));
}

TEST_F(ListCommand, VanishedHomeFolderGetsThe404Page)
{
    // The home folder vanishes after the harness was built, so the request finds nothing at the
    // known path.
    ASSERT_EQ(rmdir(m_home.c_str()), 0);
    EXPECT_EQ(List(""), StatusPage(404));
}

// A home folder of "/" shares the whole tree; CurrentPath is then the path without its leading
// separator.
TEST(ListCommandRootHome, ListsBelowTheRoot)
{
    TempFolder temp;
    temp.MakeFolder("sub");
    temp.MakeFile("sub/f.txt", "");
    SetModificationTime(temp / "sub/f.txt", 100);
    ServiceHarness harness("/");
    ASSERT_EQ(pelm_test::ToUtf8(harness.service->HomeFolder()), "/");

    // The temp path without its leading "/" plus "/sub"; "/tmp/xyz" would give "tmp/xyz/sub".
    const std::string relative = temp.Path().substr(1) + "/sub";
    ASSERT_TRUE(harness.Handle("/?cmd=list&path=" + relative));
    EXPECT_EQ(harness.sockets.Received(), ListingReply(ListingBody(relative, {{"f.txt", "0", "0", "100"}})));

    // ".." cannot climb above the root, so CurrentPath is empty. With onlyfolders=1 the view does
    // not move, so shownFolders still holds only the first request's folder.
    ASSERT_TRUE(harness.Handle("/?cmd=list&onlyfolders=1&path=.."));
    const std::string reply = harness.sockets.Received();
    EXPECT_NE(reply.find("\tCurrentPath=\"\"\r\n"), std::string::npos);
    // The first path component; "/tmp/xyz" would give "tmp".
    const std::string top = temp.Path().substr(1, temp.Path().find('/', 1) - 1);
    EXPECT_NE(reply.find("\t\tName=\"" + top + "\"\r\n"), std::string::npos);
    EXPECT_EQ(harness.target.shownFolders, std::vector<std::string>{temp / "sub"});
}

} // namespace
