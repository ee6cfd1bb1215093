/*
 * Tests the service layer below the commands. It covers routing a request target to a command,
 * reading parameters, learning the home folder in Prepare, the shapes of XML, error and text
 * replies, and reading a request body through a sink. Each test builds a ServiceHarness over a
 * temporary home folder and calls Handle or service methods directly. It then checks the bytes, or
 * the separate messages, that arrive on the socket pair. Tests that change the harness target call
 * Prepare so the service reads it again. Body tests set the request's contentLength and closing
 * fields themselves, and call ReadRequestBody after Handle has recorded the bytes that came with
 * the head.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "build_info.h"
#include "service_test_support.h"
#include "xml/xml_element.h"

using pelm_test::ServiceHarness;
using pelm_test::StatusPage;
using pelm_test::TempFolder;
using pelm_test::ToUtf8;

namespace
{

// Every reply's head carries this line, with the version from build_info.h.
const std::string kServerLine = std::string("Server: Pelm/") + kPelmVersion + "\r\n";

std::string StatusLineOf(const std::string& reply)
{
    // The text up to the first CRLF; a reply without one comes back whole, since find gives npos.
    return reply.substr(0, reply.find("\r\n"));
}

// ---- routing ----

struct RouteRow
{
    const char* name;
    std::string path;
    // What Handle is expected to return.
    bool handled;
    int status;      // 0: nothing sent
    bool statusPage; // the reply is the HTML status page of status
};

TEST(ServiceRouting, Table)
{
    // Without a "?" only a target starting with "/home/" (any case) is handled, and its query
    // stays part of the file path. The query is the text after the last "?", so "/?cmd=list?x" has
    // the query "x" and no cmd. Parameter names ignore case; command values must match exactly and
    // in full, and the first cmd decides. A 0 byte ends neither the value nor the parsing.
    const RouteRow rows[] = {
        {"empty path is refused silently", "", false, 0, false},
        {"no question mark", "/anything", false, 404, true},
        {"home prefix alone has no question mark", "/home/", false, 404, true},
        {"plain download form", "/home/a.txt", true, 404, true},
        {"plain download form in other case", "/HOME/a.txt", true, 404, true},
        {"plain download form keeps its query as file path", "/home/x?cmd=list", true, 404, true},
        {"empty query", "/?", false, 400, true},
        {"no cmd", "/?path=x", false, 400, true},
        {"empty cmd", "/?cmd=", false, 400, true},
        {"cmd without value", "/?cmd", false, 400, true},
        {"unknown cmd", "/?cmd=frobnicate", false, 400, true},
        {"command values are case-sensitive", "/?cmd=List", false, 400, true},
        {"command values are whole", "/?cmd=lis", false, 400, true},
        {"trailing blank in the value", "/?cmd=list%20", false, 400, true},
        {"list", "/?cmd=list", true, 200, false},
        {"parameter names ignore case", "/?CMD=list", true, 200, false},
        {"text before the question mark is ignored", "/anything?cmd=list", true, 200, false},
        {"only the last question mark counts", "/a?b?cmd=list", true, 200, false},
        {"text after the last question mark is the query", "/?cmd=list?x", false, 400, true},
        {"first cmd wins", "/?cmd=list&cmd=upload", true, 200, false},
        {"first cmd wins when it is unknown", "/?cmd=frob&cmd=list", false, 400, true},
        {"0 byte in the cmd value", std::string("/?cmd=list\0", 11), false, 400, true},
        {"0 byte in an earlier value", std::string("/?a=\0&cmd=list", 14), true, 200, false},
        {"close-connections sends nothing", "/?cmd=close-connections", true, 0, false},
        {"create-folder", "/?cmd=create-folder&path=x", true, 200, true},
        {"download of a missing file", "/?cmd=download&path=x", true, 404, true},
        {"upload without a length", "/?cmd=upload&path=x", true, 411, true},
        {"clipboard without type", "/?cmd=clipboard&mode=get", true, 400, true},
    };
    TempFolder home;
    for (const RouteRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A fresh harness per row keeps the sockets and parameters of one row out of the next.
        ServiceHarness harness(home.Path());
        EXPECT_EQ(harness.Handle(row.path), row.handled);
        const std::string reply = harness.sockets.Received();
        if (row.status == 0)
        {
            EXPECT_EQ(reply, "");
        }
        else if (row.statusPage)
        {
            EXPECT_EQ(reply, StatusPage(row.status));
        }
        else
        {
            // For XML successes only the status line and content type are checked, since the body
            // depends on the folder.
            EXPECT_EQ(StatusLineOf(reply), "HTTP/1.1 " + std::to_string(row.status) + " OK");
            EXPECT_NE(reply.find("Content-Type: text/xml\r\n"), std::string::npos);
        }
    }
}

TEST(ServiceRouting, ServesRequestAfterRequest)
{
    TempFolder home;
    ServiceHarness harness(home.Path());
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(harness.Handle("/?cmd=list"));
        EXPECT_EQ(StatusLineOf(harness.sockets.Received()), "HTTP/1.1 200 OK");
        // After each reply the service does not keep the connection.
        EXPECT_FALSE(harness.service->OwnsConnection());
    }
}

TEST(ServiceRouting, ParametersKeepTheirFullLength)
{
    TempFolder home;
    ServiceHarness harness(home.Path());
    // The engine has decoded "%2500" to "%00" once; the map decodes the value to a 0 byte.
    ASSERT_TRUE(harness.Handle("/?cmd=list&path=a%00b&onlyfolders=%201x"));
    int32_t length = -1;
    const char* value = harness.service->ParamValue("PATH", length);
    ASSERT_NE(value, nullptr);
    // The length carries the full byte count, so the 0 byte does not cut "a%00b" short; it stays
    // three bytes.
    EXPECT_EQ(std::string(value, static_cast<size_t>(length)), std::string("a\0b", 3));
    // "%201x" decodes to " 1x", which reads as 1: the blank is skipped and the trailing text
    // ignored.
    EXPECT_EQ(harness.service->IntParam("onlyfolders", -1), 1);
    EXPECT_EQ(harness.service->IntParam("absent", -1), -1);
    EXPECT_EQ(harness.service->ParamValue("absent", length), nullptr);
    // An absent parameter gives nullptr and sets length to 0.
    EXPECT_EQ(length, 0);
}

TEST(ServiceRouting, IntParamReadsLikeTheUsualDecimalConversion)
{
    struct Row
    {
        const char* value;
        int64_t expected;
    };
    const Row rows[] = {
        {"1", 1},     {"  7", 7}, {"-12x", -12}, {"+3", 3}, {"true", 0}, {"", 0}, {"4294967297", 4294967297},
        {"\t\n5", 5},
    };
    TempFolder home;
    ServiceHarness harness(home.Path());
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.value);
        ASSERT_TRUE(harness.Handle(std::string("/?cmd=list&n=") + row.value));
        EXPECT_EQ(harness.service->IntParam("n", -1), row.expected);
    }
    // A name without "=" counts as absent and gives the default, unlike "n=", which gives 0.
    ASSERT_TRUE(harness.Handle("/?cmd=list&n"));
    EXPECT_EQ(harness.service->IntParam("n", -1), -1);
}

// ---- Prepare ----

TEST(ServicePrepare, LearnsTheHomeFolderFromTheNotifyTarget)
{
    struct Row
    {
        const char* name;
        std::string answer;
        intptr_t sendResult;
        std::string expected;
    };
    // The answer has trailing separators removed and "." and ".." resolved; for example,
    // "/srv/./x/../share" becomes "/srv/share". "/" stays "/", filled text counts even when Send
    // returned 0, and an empty answer leaves no home.
    const Row rows[] = {
        {"plain folder", "/srv/share", 1, "/srv/share"},
        {"trailing separators removed", "/srv/share//", 1, "/srv/share"},
        {"made canonical", "/srv/./x/../share", 1, "/srv/share"},
        {"the root stays the root", "/", 1, "/"},
        {"a Send answered 0 that filled the text", "/srv/share", 0, "/srv/share"},
        {"no answer", "", 1, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Starting with no home means only Prepare can set it.
        ServiceHarness harness("");
        harness.target.home = row.answer;
        harness.target.homeAnswer = row.sendResult;
        harness.service->Prepare();
        EXPECT_EQ(ToUtf8(harness.service->HomeFolder()), row.expected);
    }
}

TEST(ServicePrepare, WithoutNotifyTargetTheHomeIsUnknownAndListingFails)
{
    TempFolder home;
    ServiceHarness harness(home.Path());
    ASSERT_FALSE(harness.service->HomeFolder().IsEmpty());
    // Without a notify target, Prepare drops the home it had; the list request is still handled
    // but answers 404.
    harness.targetPointer = nullptr;
    harness.service->Prepare();
    EXPECT_TRUE(harness.service->HomeFolder().IsEmpty());
    EXPECT_TRUE(harness.Handle("/?cmd=list"));
    EXPECT_EQ(harness.sockets.Received(), StatusPage(404));
}

TEST(ServicePrepare, ResetsTheParameters)
{
    TempFolder home;
    ServiceHarness harness(home.Path());
    ASSERT_TRUE(harness.Handle("/?cmd=list&x=1"));
    // Prepare clears the last request's parameters, so x is no longer found.
    harness.service->Prepare();
    int32_t length = 0;
    EXPECT_EQ(harness.service->ParamValue("x", length), nullptr);
}

// ---- reply forms ----

std::string XmlHead(int status, const char* reason, size_t length)
{
    // Tests expect this head as one message, separate from the body.
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + kServerLine +
           "Content-Type: text/xml\r\nContent-Length: " + std::to_string(length) +
           "\r\nConnection: close\r\n\r\n";
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

class ReplyForms : public ::testing::Test
{
protected:
    TempFolder m_home;
    ServiceHarness m_harness{m_home.Path()};
};

TEST_F(ReplyForms, XmlReplySendsHeadAndBodySeparately)
{
    // The test creates the element, keeps it through the send and frees it afterwards.
    XmlElement* root = CreateElement(u"PelmResponse");
    SetAttribute(root, u"CurrentPath", u"a&b");
    m_harness.service->SendXmlReply(200, root);
    DestroyElement(root);

    // The attribute value is escaped, so "a&b" becomes "a&amp;b"; head and body arrive as two
    // messages.
    const std::string body = kDeclaration + "<PelmResponse\r\n\tCurrentPath=\"a&amp;b\"\r\n\t/>\r\n";
    const std::vector<std::string> expected = {XmlHead(200, "OK", body.size()), body};
    EXPECT_EQ(m_harness.sockets.Messages(), expected);
}

TEST_F(ReplyForms, XmlReplyWithoutDocumentHasEmptyBody)
{
    // Without a document only the head goes out, with Content-Length 0.
    m_harness.service->SendXmlReply(500, nullptr);
    const std::vector<std::string> expected = {XmlHead(500, "Internal Server Error", 0)};
    EXPECT_EQ(m_harness.sockets.Messages(), expected);
}

TEST_F(ReplyForms, ErrorReply)
{
    struct Row
    {
        const char* name;
        int code;
        std::string statusMsg; // empty: no body
    };
    // Error replies always use status 500. A code with system text uses that text without the
    // code. Other codes give "Error Code: 0x" plus eight hex digits, so 5000 becomes 0x00001388.
    // Code 0 sends no body.
    const Row rows[] = {
        {"known code, without the code appended", ENOENT, "No such file or directory"},
        {"code without system text", 5000, "Error Code: 0x00001388"},
        {"no code", 0, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        m_harness.service->SendErrorReply(row.code);
        std::vector<std::string> expected;
        if (row.statusMsg.empty())
        {
            expected = {XmlHead(500, "Internal Server Error", 0)};
        }
        else
        {
            const std::string body =
                kDeclaration + "<PelmResponse\r\n\tStatusMsg=\"" + row.statusMsg + "\"\r\n\t/>\r\n";
            expected = {XmlHead(500, "Internal Server Error", body.size()), body};
        }
        EXPECT_EQ(m_harness.sockets.Messages(), expected);
    }
}

TEST_F(ReplyForms, TextReply)
{
    // The text goes out as given, lone CR included, with the length taken from the argument.
    m_harness.service->SendTextReply("a\rb", 3);
    const std::vector<std::string> expected = {
        "HTTP/1.1 200 OK\r\n" + kServerLine +
            "Content-Type: text/plain\r\nContent-Length: 3\r\nConnection: close\r\n\r\n",
        "a\rb"};
    EXPECT_EQ(m_harness.sockets.Messages(), expected);

    // Empty text sends the head alone, with no empty body message.
    m_harness.service->SendTextReply("", 0);
    const std::vector<std::string> empty = {
        "HTTP/1.1 200 OK\r\n" + kServerLine +
        "Content-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
    EXPECT_EQ(m_harness.sockets.Messages(), empty);
}

TEST_F(ReplyForms, NothingIsSentWithoutASocket)
{
    const int socket = m_harness.sockets.serviceEnd;
    // With serviceEnd at -1 every send is skipped, yet Handle still returns its usual result;
    // nothing is found after the socket is restored.
    m_harness.sockets.serviceEnd = -1;
    m_harness.service->SendXmlReply(200, nullptr);
    m_harness.service->SendErrorReply(ENOENT);
    m_harness.service->SendTextReply("x", 1);
    EXPECT_TRUE(m_harness.Handle("/?cmd=list"));
    EXPECT_FALSE(m_harness.Handle("/?cmd=nothing"));
    m_harness.sockets.serviceEnd = socket;
    EXPECT_EQ(m_harness.sockets.Received(), "");
}

TEST_F(ReplyForms, RepliesGoToTheSocketTheConnectionHoldsNow)
{
    // The service uses the socket the connection holds at send time, so after the swap the reply
    // lands on the other pair.
    pelm_test::SocketPair other(SOCK_SEQPACKET);
    const int first = m_harness.sockets.serviceEnd;
    m_harness.sockets.serviceEnd = other.serviceEnd;
    m_harness.service->SendTextReply("x", 1);
    m_harness.sockets.serviceEnd = first;
    EXPECT_EQ(m_harness.sockets.Received(), "");
    EXPECT_NE(other.Received().find("\r\n\r\nx"), std::string::npos);
}

// ---- request body ----

class RequestBody : public ::testing::Test
{
protected:
    // Reads the body with a sink that collects the runs.
    bool Read(const std::string& headBytes, int64_t contentLength)
    {
        // A contentLength of -1 means the request has no Content-Length, as the failure rows use
        // it.
        m_harness.request.contentLength = contentLength;
        m_headBytes = headBytes;
        // HandleRequest records the bytes that came with the head; the empty command is refused
        // without reading anything.
        m_harness.Handle("/?cmd=", m_headBytes);
        // Drains the 400 page so later reads see only what follows.
        m_harness.sockets.Received();
        // Cleared so that a true value after the read comes from ReadRequestBody.
        m_harness.request.closing = false;
        return m_harness.service->ReadRequestBody(
            [this](const char* bytes, int32_t length)
            {
                // Each sink call is kept as one run; returning m_sinkAccepts lets a test refuse
                // bytes.
                m_runs.emplace_back(bytes, static_cast<size_t>(length));
                return m_sinkAccepts;
            });
    }
    std::string Delivered() const
    {
        std::string all;
        for (const std::string& run : m_runs)
            all += run;
        return all;
    }

    TempFolder m_home;
    // A stream socket, so runs need not follow the boundaries of the writes.
    ServiceHarness m_harness{m_home.Path(), SOCK_STREAM};
    std::string m_headBytes;
    std::vector<std::string> m_runs;
    bool m_sinkAccepts = true;
};

TEST_F(RequestBody, BodyWithTheHeadStopsAtContentLength)
{
    // The head brought five body bytes plus the next request's text; with Content-Length 5 only
    // "hello" is delivered and the request stays open.
    EXPECT_TRUE(Read("hello"
                     "GET / HTTP/1.1\r\n\r\n",
                     5));
    EXPECT_EQ(Delivered(), "hello");
    EXPECT_FALSE(m_harness.request.closing);
}

TEST_F(RequestBody, RestOfTheBodyComesFromTheSocket)
{
    m_harness.sockets.Write("3456789");
    // Three bytes came with the head, and seven more are read from the socket to reach 10.
    EXPECT_TRUE(Read("012", 10));
    EXPECT_EQ(Delivered(), "0123456789");
}

TEST_F(RequestBody, BytesBehindTheBodyOnTheSocketAreNotDelivered)
{
    m_harness.sockets.Write("3456789"
                            "NEXT REQUEST");
    // Reading stops exactly at Content-Length and leaves "NEXT REQUEST" unread.
    EXPECT_TRUE(Read("012", 10));
    EXPECT_EQ(Delivered(), "0123456789");
}

TEST_F(RequestBody, LargeBodyArrivesInRunsOfAtMost8192Bytes)
{
    std::string body(100000, 'x');
    // Varied letters make a reordered or repeated run change Delivered. At 8192 bytes per run,
    // 100000 bytes need at least 13 runs.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    m_harness.sockets.Write(body);
    EXPECT_TRUE(Read("", static_cast<int64_t>(body.size())));
    EXPECT_EQ(Delivered(), body);
    for (const std::string& run : m_runs)
        EXPECT_LE(run.size(), 8192u);
}

TEST_F(RequestBody, ZeroLengthBodyDeliversNothing)
{
    m_harness.sockets.Write("GET / HTTP/1.1\r\n\r\n");
    // With length 0 the sink is never called, even though the socket holds bytes.
    EXPECT_TRUE(Read("", 0));
    EXPECT_TRUE(m_runs.empty());
}

struct FailureRow
{
    const char* name;
    std::string headBytes;
    std::string socketBytes;
    bool closePeer;
    bool invalidSocket;
    int64_t contentLength;
    bool sinkAccepts;
};

TEST_F(RequestBody, Failures)
{
    // Every row must fail and mark the request closing. The peer may close before Content-Length
    // is reached, and without a length reading ends only at the peer's close. The socket may be
    // invalid, or the sink may refuse head or socket bytes.
    const FailureRow rows[] = {
        {"peer closes early", "01234", "", true, false, 10, true},
        {"peer closes after more bytes", "", "0123", true, false, 10, true},
        {"no Content-Length reads until the peer closes", "01", "234", true, false, -1, true},
        {"socket invalid before the body is complete", "012", "3456789", false, true, 10, true},
        {"sink refuses bytes from the head", "0123456789", "", false, false, 10, false},
        {"sink refuses bytes from the socket", "", "0123456789", false, false, 10, false},
    };
    for (const FailureRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        ServiceHarness harness(m_home.Path(), SOCK_STREAM);
        harness.request.contentLength = row.contentLength;
        harness.Handle("/?cmd=", row.headBytes);
        harness.request.closing = false;
        if (!row.socketBytes.empty())
            harness.sockets.Write(row.socketBytes);
        if (row.closePeer)
            harness.sockets.ClosePeer();
        const int socket = harness.sockets.serviceEnd;
        if (row.invalidSocket)
            harness.sockets.serviceEnd = -1;
        const bool ok =
            harness.service->ReadRequestBody([&](const char*, int32_t) { return row.sinkAccepts; });
        // Restores the descriptor so the harness gets its socket back.
        harness.sockets.serviceEnd = socket;
        EXPECT_FALSE(ok);
        EXPECT_TRUE(harness.request.closing);
    }
}

TEST_F(RequestBody, SocketInvalidatedInTheMiddleIsAFailure)
{
    // The server stops while the body arrives: the connection's socket field becomes invalid
    // between two runs.
    m_harness.sockets.Write("3456789");
    m_harness.request.contentLength = 10;
    const std::string headBytes = "012";
    m_harness.Handle("/?cmd=", headBytes);
    m_harness.request.closing = false;
    const int socket = m_harness.sockets.serviceEnd;
    std::string delivered;
    const bool ok = m_harness.service->ReadRequestBody(
        [&](const char* bytes, int32_t length)
        {
            delivered.append(bytes, static_cast<size_t>(length));
            // The sink invalidates the socket after the head bytes, so the read fails with only
            // "012" delivered.
            m_harness.sockets.serviceEnd = -1;
            return true;
        });
    m_harness.sockets.serviceEnd = socket;
    EXPECT_FALSE(ok);
    EXPECT_EQ(delivered, "012");
    EXPECT_TRUE(m_harness.request.closing);
}

TEST_F(RequestBody, CompleteBodyWithTheHeadNeedsNoSocket)
{
    // When the head bytes already complete the body, no socket read happens.
    m_harness.sockets.serviceEnd = -1;
    EXPECT_TRUE(Read("0123456789", 10));
    EXPECT_EQ(Delivered(), "0123456789");
}

TEST_F(RequestBody, SilentPeerEndsTheWaitAsAFailure)
{
    // The real limit is 30 seconds; the test shortens it so that the silent peer is given up on
    // at once.
    m_harness.service->SetBodyWait(1);
    // Only the head bytes arrive before the wait ends; the read fails and marks the request
    // closing.
    EXPECT_FALSE(Read("012", 10));
    EXPECT_EQ(Delivered(), "012");
    EXPECT_TRUE(m_harness.request.closing);
}

} // namespace
