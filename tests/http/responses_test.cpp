/*
 * Checks the HTTP response builders against exact bytes: the reason-phrase table, the status head,
 * the HTML status page and the 307 redirect. SocketPairTest gives each socket test a connected
 * pair of sockets. The code under test writes to m_sender, and Received() closes that end and then
 * reads m_receiver until end of file. This means a test must call Received() only after everything
 * it expects has been sent. Expected sizes are written for a five-character version text and are
 * corrected by kVersionDelta: once per copy of the version in the head, and twice in the body.
 */
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "build_info.h"
#include "http/responses.h"

namespace
{

// Builds the string from the explicit length, so the comparison covers exactly Length() bytes of
// the buffer rather than stopping at a zero byte.
std::string Text(const IDvString_A& s)
{
    return std::string(s.CStr(), static_cast<size_t>(s.Length()));
}

// A connected pair of stream sockets: the code under test sends on sender, the test reads what
// arrived on receiver once sender is closed.
class SocketPairTest : public testing::Test
{
protected:
    void SetUp() override
    {
        int fds[2];
        // The failure message adds strerror(errno), so a failing socketpair reports why it failed.
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds)) << std::strerror(errno);
        m_sender = fds[0];
        m_receiver = fds[1];
    }
    void TearDown() override
    {
        // TearDown goes through CloseSender, which sets the descriptor to -1, so a sender that
        // Received() already closed is not closed a second time.
        CloseSender();
        if (m_receiver >= 0)
            close(m_receiver);
    }
    void CloseSender()
    {
        if (m_sender >= 0)
            close(m_sender);
        m_sender = -1;
    }
    // Everything the sender wrote; closes the sender first so the read ends.
    std::string Received()
    {
        CloseSender();
        std::string bytes;
        char buffer[4096];
        for (;;)
        {
            // A return of 0 (end of file after the sender closed) or -1 (error) ends the loop, so
            // the loop cannot block once the sender end is gone.
            const ssize_t n = read(m_receiver, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }

    int m_sender = -1;
    int m_receiver = -1;
};

const std::string kServerLine = std::string("Server: Pelm/") + kPelmVersion + "\r\n";

// The page sizes below hold for the version text "1.0.2"; the version appears once in the head
// and twice in the body.
const int kVersionDelta = static_cast<int>(std::strlen(kPelmVersion)) - 5;

// One expected status code and its reason phrase, compared with strcmp semantics by EXPECT_STREQ.
struct PhraseRow
{
    int32_t code;
    const char* phrase;
};

// 41 rows: 100–101, 200–206, 300–305, 307, 400–417, 423 and 500–505. The count test below depends
// on this number.
const PhraseRow kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Requested range not satisfiable"},
    {417, "Expectation Failed"},
    {423, "Locked"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version not supported"},
};

TEST(ReasonPhrase, KnowsExactlyTheFortyOneCodes)
{
    for (const PhraseRow& row : kPhrases)
    {
        const char* phrase = ReasonPhrase(row.code);
        ASSERT_NE(nullptr, phrase) << row.code;
        EXPECT_STREQ(row.phrase, phrase) << row.code;
    }
    int known = 0;
    // Scanning -1000 to 1999 and finding exactly 41 known codes shows that nothing outside the
    // table has a phrase in that range. The extremes are covered by the next test.
    for (int32_t code = -1000; code < 2000; ++code)
    {
        if (ReasonPhrase(code) != nullptr)
            ++known;
    }
    EXPECT_EQ(41, known);
}

TEST(ReasonPhrase, CodesWithoutPhrase)
{
    // Covers neighbours of the known codes (such as 306, 308, 418 and 506), zero, negatives and
    // both int32 limits.
    for (int32_t code : {0,   -1,  99,  102, 199, 207, 299, 306,  308,       399,
                         418, 422, 424, 499, 506, 599, 600, 1000, INT32_MIN, INT32_MAX})
        EXPECT_EQ(nullptr, ReasonPhrase(code)) << code;
}

TEST(BuildStatusHead, WritesStatusLineAndServerLine)
{
    IDvString_A head;
    ASSERT_TRUE(BuildStatusHead(404, head));
    EXPECT_EQ("HTTP/1.1 404 Not Found\r\n" + kServerLine, Text(head));
    // 44 bytes: "HTTP/1.1 404 Not Found\r\n" is 24 bytes, and the server line with a
    // five-character version is 20.
    EXPECT_EQ(44 + kVersionDelta, head.Length());
}

TEST(BuildStatusHead, ReplacesEarlierTextWhenCodeHasPhrase)
{
    // The starting text is longer than the result, which shows that the head replaces the old
    // content instead of being appended to it or merged into it.
    IDvString_A head("some earlier text that is longer than the head itself, by quite a bit");
    ASSERT_TRUE(BuildStatusHead(206, head));
    EXPECT_EQ("HTTP/1.1 206 Partial Content\r\n" + kServerLine, Text(head));
}

TEST(BuildStatusHead, LeavesBufferUntouchedWithoutPhrase)
{
    for (int32_t code : {306, 418, 99, 600})
    {
        IDvString_A head("earlier");
        EXPECT_FALSE(BuildStatusHead(code, head)) << code;
        EXPECT_EQ("earlier", Text(head)) << code;
    }
    // A string that never held text must still have no storage after a refused code, so the
    // failing path allocates nothing.
    IDvString_A empty;
    EXPECT_FALSE(BuildStatusHead(418, empty));
    EXPECT_FALSE(empty.HasStorage());
}

TEST_F(SocketPairTest, NotFoundPageIsExact)
{
    const std::string title = "HTTP/1.1 404 Not Found\r\nServer: Pelm/" + std::string(kPelmVersion);
    // The title repeats the status line and the server line (without its final CRLF), and it
    // appears in both TITLE and PRE. This is why the version length counts twice in the body.
    const std::string body =
        "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD><BODY><PRE>" + title + "</PRE></BODY></HTML>";
    const std::string expected = "HTTP/1.1 404 Not Found\r\n" + kServerLine +
                                 "Content-type: text/html\r\n"
                                 "Content-Length: " +
                                 std::to_string(body.size()) +
                                 "\r\n"
                                 "Accept-Ranges: bytes\r\n"
                                 "Connection: close\r\n"
                                 "\r\n" +
                                 body;

    EXPECT_TRUE(SendStatusPage(404, m_sender));

    const std::string received = Received();
    EXPECT_EQ(expected, received);
    // Body: 19 bytes for the opening tags, two titles of 42, 26 bytes between them and 20 closing,
    // which gives 149. Total: the 133-byte head (status 24, server 20, type 25, length 21, ranges
    // 22, connection 19, blank 2) plus the body gives 282.
    EXPECT_EQ(149u + 2 * kVersionDelta, body.size());
    EXPECT_EQ(282u + 3 * kVersionDelta, received.size());
}

struct PageSize
{
    int32_t code;
    int bodyBytes;
    int totalBytes;
};

// Lets gtest print a parameter as just its status code in failure messages.
void PrintTo(const PageSize& row, std::ostream* os)
{
    *os << row.code;
}

class StatusPageSizeTest : public SocketPairTest, public testing::WithParamInterface<PageSize>
{
};

TEST_P(StatusPageSizeTest, HasTheKnownSizes)
{
    const PageSize& row = GetParam();
    EXPECT_TRUE(SendStatusPage(row.code, m_sender));
    const std::string received = Received();

    // Each row follows the 404 case. For example, 400's "Bad Request" is two bytes longer than
    // "Not Found", so the body grows by 4 (two titles) to 153 and the total grows by 6 to 288.
    EXPECT_EQ(static_cast<size_t>(row.totalBytes + 3 * kVersionDelta), received.size());
    const size_t headEnd = received.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, headEnd);
    const std::string body = received.substr(headEnd + 4);
    EXPECT_EQ(static_cast<size_t>(row.bodyBytes + 2 * kVersionDelta), body.size());
    EXPECT_NE(std::string::npos,
              received.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"));

    // Every code in the instantiation list has a phrase, so ReasonPhrase here returns text to
    // concatenate.
    const std::string statusLine = "HTTP/1.1 " + std::to_string(row.code) + " " + ReasonPhrase(row.code);
    EXPECT_EQ(0u, received.find(statusLine + "\r\n" + kServerLine));
    const std::string title = statusLine + "\r\n" + kServerLine.substr(0, kServerLine.size() - 2);
    EXPECT_EQ("<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD><BODY><PRE>" + title + "</PRE></BODY></HTML>",
              body);
}

// The name generator names each instance after its code, for example
// Codes/StatusPageSizeTest.HasTheKnownSizes/404.
INSTANTIATE_TEST_SUITE_P(Codes, StatusPageSizeTest,
                         testing::Values(PageSize{404, 149, 282}, PageSize{400, 153, 288},
                                         PageSize{405, 167, 309}, PageSize{414, 173, 318},
                                         PageSize{505, 183, 333}, PageSize{200, 135, 261}),
                         [](const testing::TestParamInfo<PageSize>& info)
                         { return std::to_string(info.param.code); });

TEST_F(SocketPairTest, CodesWithoutPhraseSendNothing)
{
    // Four refused codes on one socket. The empty read afterwards shows that none of them wrote
    // even a partial head.
    for (int32_t code : {306, 418, 99, 600})
        EXPECT_FALSE(SendStatusPage(code, m_sender)) << code;
    EXPECT_EQ("", Received());
}

TEST(SendStatusPage, InvalidSocketIsFalse)
{
    EXPECT_FALSE(SendStatusPage(404, kInvalidSocket));
}

TEST_F(SocketPairTest, PeerGoneIsFalseWithoutSignal)
{
    // Closing the reading end makes writes on the sender fail, so SendStatusPage has to report
    // failure instead of succeeding silently.
    close(m_receiver);
    m_receiver = -1;
    // Without MSG_NOSIGNAL this send would raise SIGPIPE and end the test program.
    EXPECT_FALSE(SendStatusPage(404, m_sender));
}

TEST_F(SocketPairTest, SocketThatTakesNotEveryByteIsFalse)
{
    // Fill the sender's buffer so that a non-blocking send can take nothing more.
    ASSERT_EQ(0, fcntl(m_sender, F_SETFL, fcntl(m_sender, F_GETFL) | O_NONBLOCK));
    const std::string filler(4096, 'f');
    // Keeps writing 4 KiB blocks until the kernel refuses. The following errno check makes sure
    // the loop stopped because the buffer was full and not because of some other error.
    while (send(m_sender, filler.data(), filler.size(), MSG_NOSIGNAL) > 0)
    {
    }
    ASSERT_EQ(EAGAIN, errno);
    EXPECT_FALSE(SendStatusPage(404, m_sender));
}

TEST_F(SocketPairTest, RedirectWithoutUrlGoesToHomepage)
{
    // Null and empty URLs must both produce the same Location as the homepage URL. All three
    // replies arrive on one socket, so they are compared as one concatenated string.
    SendRedirect(nullptr, m_sender);
    SendRedirect("", m_sender);
    SendRedirect(kPelmHomepageUrl, m_sender);
    const std::string one =
        "HTTP/1.1 307 Temporary Redirect\r\n" + kServerLine + "Location: " + kPelmHomepageUrl + "\r\n\r\n";
    const std::string received = Received();
    EXPECT_EQ(one + one + one, received);
    EXPECT_EQ(std::string::npos, received.find("Content-Length"));
    EXPECT_EQ(std::string::npos, received.find("Connection"));
}

TEST_F(SocketPairTest, RedirectToGivenUrl)
{
    SendRedirect("http://example.com/elsewhere?x=1", m_sender);
    EXPECT_EQ("HTTP/1.1 307 Temporary Redirect\r\n" + kServerLine +
                  "Location: http://example.com/elsewhere?x=1\r\n\r\n",
              Received());
}

} // namespace
