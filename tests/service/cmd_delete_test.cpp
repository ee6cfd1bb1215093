/*
 * Runs the delete command, whose body is a PelmRequest XML document naming a folder relative to
 * home and the items in it to move to the trash. The fixture sends the body partly with the head
 * and partly over a stream socket. The tests then check which items left home and what the test
 * trash holds. Cases cover element and attribute matching, refused paths and stopping at the first
 * failure. Others cover escaped and non-ASCII names, links, bodies of many read runs, the
 * Content-Length cap, incomplete bodies and a silent client.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "service_test_support.h"
#include "support/trash_home.h"

namespace fs = std::filesystem;
using pelm_test::ServiceHarness;
using pelm_test::StatusPage;
using pelm_test::TempFolder;
using pelmtest::TestTrash;

namespace
{
std::string ErrorReply(int code)
{
    TempFolder scratch;
    ServiceHarness harness(scratch.Path());
    harness.service->SendErrorReply(code);
    return harness.sockets.Received();
}

// Escapes the characters that would end or break a double-quoted XML attribute; working one input
// character at a time means no escape is escaped again.
std::string Attribute(const std::string& value)
{
    std::string out;
    for (char c : value)
    {
        if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// A delete body as this system's own XML writer lays it out.
std::string DeleteBody(const std::string& path, const std::vector<std::string>& names)
{
    // CR LF line ends and attributes on their own tab-indented lines, so the parser also meets
    // whitespace between and around attributes.
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PelmRequest\r\n\tPath=\"" +
                       Attribute(path) + "\"\r\n\t>\r\n";
    for (const std::string& name : names)
        body += "\t<Item\r\n\t\tName=\"" + Attribute(name) + "\"\r\n\t\t/>\r\n";
    return body + "</PelmRequest>\r\n";
}

bool Exists(const std::string& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

class Delete : public ::testing::Test
{
protected:
    // Same guard as in the trash tests: items must go to the test trash for the checks on it to
    // mean anything.
    void SetUp() override { ASSERT_TRUE(TestTrash().InUse()) << "GIO would use another trash"; }

    // Runs "delete" with body as a request with that Content-Length: the first headBytes bytes
    // came with the head, the rest wait on the socket.
    std::string Run(const std::string& body, size_t headBytes = std::string::npos)
    {
        m_harness.request.contentLength = static_cast<int64_t>(body.size());
        // The default npos puts the whole body in the head; a smaller headBytes leaves the rest
        // waiting on the socket before Handle runs.
        const size_t inHead = std::min(headBytes, body.size());
        if (inHead < body.size())
            m_harness.sockets.Write(body.substr(inHead));
        m_head = body.substr(0, inHead);
        EXPECT_TRUE(m_harness.Handle("/?cmd=delete", m_head));
        return m_harness.sockets.Received();
    }

    TempFolder m_home;
    ServiceHarness m_harness{m_home.Path(), SOCK_STREAM};
    std::string m_head;
};

TEST_F(Delete, ItemsOfAFolderGoToTheTrash)
{
    m_home.MakeFolder("sub/y/deeper");
    m_home.MakeFile("sub/x.txt", "x");
    m_home.MakeFile("sub/y/deeper/z.txt", "z");
    m_home.MakeFile("sub/kept.txt", "k");

    // Part of the body came with the head, the rest arrives from the socket.
    EXPECT_EQ(Run(DeleteBody("sub", {"x.txt", "gone.txt", "y"}), 20), StatusPage(200));
    EXPECT_FALSE(Exists(m_home / "sub/x.txt"));
    EXPECT_FALSE(Exists(m_home / "sub/y"));
    EXPECT_TRUE(Exists(m_home / "sub/kept.txt"));
    EXPECT_TRUE(TestTrash().HoldsTrashed(m_home / "sub/x.txt"));
    const std::string y = TestTrash().TrashedName(m_home / "sub/y");
    ASSERT_FALSE(y.empty());
    EXPECT_TRUE(Exists(TestTrash().Files() + "/" + y + "/deeper/z.txt"));
    EXPECT_FALSE(m_harness.request.closing);
}

TEST_F(Delete, OnlyItemsWithANameCount)
{
    for (const char* name : {"a", "b", "c", "d", "e"})
        m_home.MakeFile(name);
    // Only elements named exactly Item with a non-empty Name count, so a, b and e stay; of two
    // Name attributes the first wins, so c is deleted and d stays.
    const std::string body = "<PelmRequest>"
                             "<Other Name=\"a\"/>"
                             "<item Name=\"b\"/>"
                             "<Item/>"
                             "<Item Name=\"\"/>"
                             "<Item Name/>"
                             "<Item Extra=\"1\" Name=\"c\" Name=\"d\"/>"
                             "</PelmRequest>";
    EXPECT_EQ(Run(body), StatusPage(200));
    EXPECT_TRUE(Exists(m_home / "a"));
    EXPECT_TRUE(Exists(m_home / "b"));
    EXPECT_FALSE(Exists(m_home / "c")) << "the first Name counts";
    EXPECT_TRUE(Exists(m_home / "d"));
    EXPECT_TRUE(Exists(m_home / "e"));
}

TEST_F(Delete, BodiesWithoutARequestOrWithARefusedPath)
{
    struct Row
    {
        const char* name;
        std::string body;
        std::string reply;
    };
    const std::string refused = ErrorReply(0);
    // Refusals reply with the bodiless 500; a folder that is missing inside home is not refused
    // and replies 200, since there is nothing to delete.
    const Row rows[] = {
        {"empty body", "", refused},
        {"not XML", "a.txt", refused},
        {"another root", "<PelmResponse><Item Name=\"a.txt\"/></PelmResponse>", refused},
        {"request element only below the root",
         "<Root><PelmRequest><Item Name=\"a.txt\"/></PelmRequest></Root>", refused},
        {"path above the home folder", DeleteBody("..", {"a.txt"}), refused},
        {"path through a link that leads outside", DeleteBody("out", {"victim.txt"}), refused},
        {"missing folder: nothing to delete", DeleteBody("nowhere", {"a.txt"}), StatusPage(200)},
    };
    TempFolder outside;
    outside.MakeFile("victim.txt", "safe");
    m_home.MakeFile("a.txt", "a");
    m_home.MakeLink("out", outside.Path());
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Run(row.body), row.reply);
        // After every row the home item and the file behind the outside link must still exist.
        EXPECT_TRUE(Exists(m_home / "a.txt"));
        EXPECT_TRUE(Exists(outside / "victim.txt"));
    }
}

TEST_F(Delete, RequestAfterOtherTopLevelElementsIsFound)
{
    m_home.MakeFile("a.txt");
    // The PelmRequest root is found after other top-level elements, unlike the row where it is
    // nested below another root.
    EXPECT_EQ(Run("<Other/><PelmRequest><Item Name=\"a.txt\"/></PelmRequest>"), StatusPage(200));
    EXPECT_FALSE(Exists(m_home / "a.txt"));
}

TEST_F(Delete, FirstFailureEndsTheCommandAndEarlierItemsStayDeleted)
{
    // The trash cannot take a name with no room for ".trashinfo" beside it.
    const std::string stubborn(250, 'L');
    m_home.MakeFile("first.txt");
    m_home.MakeFile(stubborn);
    m_home.MakeFile("third.txt");
    // first.txt is already trashed when the long name fails with EACCES, and third.txt is never
    // tried.
    EXPECT_EQ(Run(DeleteBody("", {"first.txt", stubborn, "third.txt"})), ErrorReply(EACCES));
    EXPECT_FALSE(Exists(m_home / "first.txt"));
    EXPECT_TRUE(Exists(m_home / stubborn));
    EXPECT_TRUE(Exists(m_home / "third.txt"));
}

TEST_F(Delete, NonAsciiNamesAndEscapedCharacters)
{
    m_home.MakeFolder("Ordner é");
    m_home.MakeFile("Ordner é/Grüße €.txt");
    m_home.MakeFile("Ordner é/a&b \"q\".txt");
    // DeleteBody escapes the & and the quotes, and the service must decode them back to the real
    // file name.
    EXPECT_EQ(Run(DeleteBody("Ordner é", {"Grüße €.txt", "a&b \"q\".txt"})), StatusPage(200));
    EXPECT_FALSE(Exists(m_home / "Ordner é/Grüße €.txt"));
    EXPECT_FALSE(Exists(m_home / "Ordner é/a&b \"q\".txt"));
    EXPECT_TRUE(TestTrash().HoldsTrashed(m_home / "Ordner é/Grüße €.txt"));
}

TEST_F(Delete, LinksGoAsLinks)
{
    m_home.MakeFolder("target");
    m_home.MakeFile("target/kept.txt", "kept");
    m_home.MakeLink("inlink", "target");
    // An empty Path makes home itself the folder the items are looked up in.
    EXPECT_EQ(Run(DeleteBody("", {"inlink"})), StatusPage(200));
    EXPECT_FALSE(Exists(m_home / "inlink"));
    EXPECT_TRUE(Exists(m_home / "target/kept.txt"));
}

TEST_F(Delete, ManyItemsInABodyOfSeveralRuns)
{
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i)
    {
        names.push_back("file-" + std::to_string(i) + ".txt");
        m_home.MakeFile(names.back());
    }
    const std::string body = DeleteBody("", names);
    // More than three 8192-byte runs with only 100 bytes in the head, so the XML is read across
    // several runs.
    ASSERT_GT(body.size(), 3u * 8192u);
    EXPECT_EQ(Run(body, 100), StatusPage(200));
    for (const std::string& name : names)
        EXPECT_FALSE(Exists(m_home / name)) << name;
}

TEST_F(Delete, ContentLengthAbove64MiBIsRefusedUnread)
{
    m_home.MakeFile("a.txt");
    const std::string body = DeleteBody("", {"a.txt"});
    m_harness.sockets.Write(body);
    // One byte over 64 MiB is refused with EMSGSIZE before any of the body is read.
    m_harness.request.contentLength = int64_t{64} * 1024 * 1024 + 1;
    EXPECT_TRUE(m_harness.Handle("/?cmd=delete"));
    EXPECT_EQ(m_harness.sockets.Received(), ErrorReply(EMSGSIZE));
    EXPECT_TRUE(m_harness.request.closing) << "the unread body cannot be left for a next request";
    EXPECT_TRUE(Exists(m_home / "a.txt"));

    // The buffer is larger than the body, so a count equal to the body size shows every byte was
    // still waiting.
    std::string unread(body.size() + 10, 0);
    const ssize_t n = ::recv(m_harness.sockets.serviceEnd, unread.data(), unread.size(), MSG_DONTWAIT);
    EXPECT_EQ(n, static_cast<ssize_t>(body.size())) << "not a byte of the body was read";
}

TEST_F(Delete, ContentLengthOf64MiBIsRead)
{
    // Read, not refused: the peer leaves after the first bytes, so the body is incomplete.
    m_home.MakeFile("a.txt");
    m_harness.sockets.Write(DeleteBody("", {"a.txt"}));
    m_harness.sockets.ClosePeer();
    // Exactly 64 MiB is within the cap, so the service reads and meets the peer's close long
    // before the body is complete.
    m_harness.request.contentLength = int64_t{64} * 1024 * 1024;
    EXPECT_TRUE(m_harness.Handle("/?cmd=delete"));
    EXPECT_TRUE(m_harness.request.closing);
    EXPECT_TRUE(Exists(m_home / "a.txt"));
}

TEST_F(Delete, IncompleteBodiesDeleteNothing)
{
    struct Row
    {
        const char* name;
        int64_t contentLength;
        size_t sent; // bytes of the body sent before the peer leaves
    };
    const std::string body = DeleteBody("", {"a.txt", "b.txt"});
    // A contentLength of -1 means the body is read until the peer closes, and such a body is never
    // taken as complete.
    const Row rows[] = {
        {"half the body", static_cast<int64_t>(body.size()), body.size() / 2},
        {"all but the last byte", static_cast<int64_t>(body.size()), body.size() - 1},
        {"no Content-Length: read until the peer closes, which is no complete body", -1, body.size()},
    };
    m_home.MakeFile("a.txt");
    m_home.MakeFile("b.txt");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh harness because the peer of the previous one is closed.
        ServiceHarness harness(m_home.Path(), SOCK_STREAM);
        harness.request.contentLength = row.contentLength;
        harness.sockets.Write(body.substr(0, row.sent));
        harness.sockets.ClosePeer();
        EXPECT_TRUE(harness.Handle("/?cmd=delete"));
        EXPECT_TRUE(harness.request.closing);
        EXPECT_TRUE(Exists(m_home / "a.txt"));
        EXPECT_TRUE(Exists(m_home / "b.txt"));
    }
}

TEST_F(Delete, SilentClientIsGivenUp)
{
    m_home.MakeFile("a.txt");
    // SetBodyWait(1) limits the wait for more body bytes, so a client that sends only the first 10
    // bytes is given up on with the bodiless 500.
    m_harness.service->SetBodyWait(1);
    const std::string body = DeleteBody("", {"a.txt"});
    m_harness.request.contentLength = static_cast<int64_t>(body.size());
    m_head = body.substr(0, 10);
    EXPECT_TRUE(m_harness.Handle("/?cmd=delete", m_head));
    EXPECT_EQ(m_harness.sockets.Received(), ErrorReply(0));
    EXPECT_TRUE(m_harness.request.closing);
    EXPECT_TRUE(Exists(m_home / "a.txt"));
}
} // namespace
