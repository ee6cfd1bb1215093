/*
 * Tests IDvHttpHeadReader, which takes a request stream in blocks of any size and hands each
 * complete head to a dispatcher. RecordingConnection plays the dispatcher: at each Dispatch it
 * records the parsed record and its place in the block, then steps over or drops the body as
 * routing would. FeedInBlocks copies each block into its own exact-size buffer and stops at the
 * first result other than More. Each row in kFeedCases must give the same result and heads whether
 * it is fed whole, cut once at every offset, fed byte by byte or fed in 1024-byte blocks. The
 * single tests cover a CR split across blocks, the 4096-byte line limit, closing and Reset.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http/head_reader.h"

namespace
{

// Copies exactly Length bytes instead of reading up to a NUL, so bytes past the text's end never
// count and embedded NULs are kept.
std::string Text(const IDvString_A& s)
{
    return std::string(s.CStr(), static_cast<size_t>(s.Length()));
}

// What Dispatch saw of one head.
struct Head
{
    std::string method;
    std::string target;
    std::string version;
    std::string range;
    // -1 is what a head without a Content-Length line yields, as in the SimpleGet row.
    int64_t contentLength = -1;
    bool closing = false;

    // Compares all six fields, so EXPECT_EQ can compare whole vectors of heads.
    friend bool operator==(const Head&, const Head&) = default;
};

// The defaults match a head with no Range, Content-Length or Connection: close line, so most rows
// name only method, target and version.
Head H(std::string method, std::string target, std::string version, std::string range = "",
       int64_t contentLength = -1, bool closing = false)
{
    return {std::move(method), std::move(target), std::move(version),
            std::move(range),  contentLength,     closing};
}

// gtest calls this when a comparison fails; PrintToString quotes target and range so spaces and
// control bytes show.
void PrintTo(const Head& head, std::ostream* os)
{
    *os << "{" << head.method << " " << testing::PrintToString(head.target) << " " << head.version
        << " range=" << testing::PrintToString(head.range) << " length=" << head.contentLength
        << " closing=" << head.closing << "}";
}

// Stands in for the connection. Its Dispatch accounts for the body as routing does: a body that
// lies wholly in the block is stepped over, otherwise the rest of the block is dropped.
class RecordingConnection : public IDvHeadDispatcher
{
public:
    IDvHttpRequest& Request() override { return request; }

    // The snapshot is taken first, before closeOnDispatch or the body step change anything, so
    // heads[i] shows what the reader parsed for head i.
    void Dispatch(const char*& position, int32_t& count) override
    {
        heads.push_back({Text(request.method), Text(request.target), Text(request.version),
                         Text(request.range), request.contentLength, request.closing});
        positions.push_back(position);
        // The rest is empty when the empty line was the last byte of the block.
        rests.emplace_back(position, static_cast<size_t>(count));
        // Simulates routing that decides to close after answering; the reader must then stop, as
        // ClosingSetByDispatchStopsTheFeed checks.
        if (closeOnDispatch)
            request.closing = true;
        const int64_t length = request.contentLength;
        // A negative length (no Content-Length) or a body that reaches to or past the block's end
        // drops the rest of the block; otherwise the body is stepped over. Example: with
        // Content-Length 3 and "abcGET /b HTTP/1.1\r\n\r\n" (22 bytes) left, position moves 3
        // ahead and count becomes 19 for the next head.
        if (length < 0 || length >= count)
        {
            position = nullptr;
            count = 0;
        }
        else
        {
            position += length;
            // length is below count here, so it fits in int32_t.
            count -= static_cast<int32_t>(length);
        }
    }

    // The record the reader fills through Request(); it outlives Feed so tests can read what was
    // left in it.
    IDvHttpRequest request;
    bool closeOnDispatch = false;
    std::vector<Head> heads;
    std::vector<const char*> positions;
    // Bytes of the block from the position Dispatch was given.
    std::vector<std::string> rests;
};

// The last Feed result and every head Dispatch saw up to it.
struct FeedRun
{
    HeadFeedResult result;
    std::vector<Head> heads;
};

// Feeds input cut before each offset in cuts (ascending), each block in its own heap buffer of
// exactly its size so that a read past a block is caught by the address sanitizer. Stops at the
// first result other than More, as the connection loop does.
FeedRun FeedInBlocks(const std::string& input, const std::vector<size_t>& cuts)
{
    RecordingConnection connection;
    IDvHttpHeadReader reader;
    FeedRun run;
    size_t start = 0;
    // The loop makes cuts.size() + 1 blocks: for a 10-byte input and cuts {3, 7} the blocks are
    // [0,3), [3,7) and [7,10).
    for (size_t i = 0; i <= cuts.size(); ++i)
    {
        const size_t stop = i < cuts.size() ? cuts[i] : input.size();
        const std::vector<char> block(input.begin() + static_cast<std::ptrdiff_t>(start),
                                      input.begin() + static_cast<std::ptrdiff_t>(stop));
        // Each block's buffer is destroyed at the end of the iteration, so anything the reader
        // needs from an earlier block it must have copied.
        run.result = reader.Feed(connection, block.data(), static_cast<int32_t>(block.size()));
        start = stop;
        // Later blocks are never fed, so heads after a close or failure never reach Dispatch.
        if (run.result.state != HeadFeedState::More)
            break;
    }
    run.heads = connection.heads;
    return run;
}

FeedRun FeedWhole(const std::string& input)
{
    return FeedInBlocks(input, {});
}

// Only Failed carries a status: 400 for malformed bytes, and 414 for a line of 4096 bytes or more,
// not counting its CRLF.
constexpr HeadFeedResult kMore{HeadFeedState::More, 0};
constexpr HeadFeedResult kClosed{HeadFeedState::Closed, 0};
constexpr HeadFeedResult kBadRequest{HeadFeedState::Failed, 400};
constexpr HeadFeedResult kUriTooLarge{HeadFeedState::Failed, 414};

// Results are compared through their names, so a mismatch prints "failed 414" instead of raw
// fields.
std::string ResultName(const HeadFeedResult& result)
{
    switch (result.state)
    {
    case HeadFeedState::More:
        return "more";
    case HeadFeedState::Closed:
        return "closed";
    case HeadFeedState::Failed:
        return "failed " + std::to_string(result.status);
    }
    return "?";
}

// A "Range" line of exactly n bytes, so the parsed value shows the whole line arrived.
std::string RangeLine(size_t n)
{
    // n counts the 7 bytes of "Range: " but not the CRLF, so n must be at least 7. RangeLine(4095)
    // is "Range: " plus 4088 'r', and substr(7) is the value Dispatch should see.
    const std::string name = "Range: ";
    return name + std::string(n - name.size(), 'r');
}

const Head kGetRoot = H("GET", "/", "HTTP/1.1");

// result is what the last Feed returned; heads are those dispatched before it.
struct FeedCase
{
    const char* name;
    std::string input;
    HeadFeedResult result;
    std::vector<Head> heads;
};

void PrintTo(const FeedCase& row, std::ostream* os)
{
    *os << row.name;
}

// Rows whose outcome is the same wherever the blocks end.
const FeedCase kFeedCases[] = {
    {"SimpleGet",
     "GET /pelm/?cmd=list HTTP/1.1\r\n\r\n",
     kMore,
     {H("GET", "/pelm/?cmd=list", "HTTP/1.1", "", -1)}},
    {"KnownHeadersReadOthersIgnored",
     "POST /pelm/?cmd=upload HTTP/1.0\r\nHost: h\r\ncontent-length: 0\r\nRange:   bytes=0-9\r\nX-Other: "
     "y\r\n\r\n",
     kMore,
     {H("POST", "/pelm/?cmd=upload", "HTTP/1.0", "bytes=0-9", 0)}},
    {"PercentDecodedTarget",
     "GET /pelm/home/My%20File.txt HTTP/1.1\r\n\r\n",
     kMore,
     {H("GET", "/pelm/home/My File.txt", "HTTP/1.1")}},
    {"ConnectionCloseEndsFeed",
     "GET / HTTP/1.1\r\nConnection: Close\r\n\r\n",
     kClosed,
     {H("GET", "/", "HTTP/1.1", "", -1, true)}},
    {"ConnectionKeepAliveStaysOpen", "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", kMore, {kGetRoot}},
    {"TwoHeadsRecordResetBetween",
     "GET /a HTTP/1.1\r\nRange: bytes=1-\r\nContent-Length: 0\r\n\r\nGET /b HTTP/1.0\r\n\r\n",
     kMore,
     {H("GET", "/a", "HTTP/1.1", "bytes=1-", 0), H("GET", "/b", "HTTP/1.0")}},
    {"ClosingStopsBeforeNextHead",
     "GET /a HTTP/1.1\r\nConnection: close\r\nContent-Length: 0\r\n\r\nGET /b HTTP/1.1\r\n\r\n",
     kClosed,
     {H("GET", "/a", "HTTP/1.1", "", 0, true)}},
    {"ErrorInSecondHead",
     "GET /a HTTP/1.1\r\nContent-Length: 0\r\n\r\nGET /b\tHTTP/1.1\r\n\r\n",
     kBadRequest,
     {H("GET", "/a", "HTTP/1.1", "", 0)}},
    {"IncompleteHead", "GET / HTTP/1.1\r\nHost: x", kMore, {}},
    {"HeadEndingInCRWaits", "GET / HTTP/1.1\r\n\r", kMore, {}},
    {"EmptyFirstLineIsAnEmptyHead", "\r\n", kMore, {H("", "", "")}},
    {"DelAllowedInLine",
     "GET / HTTP/1.1\r\nX-A: a\x7f"
     "b\r\n\r\n",
     kMore,
     {kGetRoot}},
    {"BareLFAfterRequestLine", "GET / HTTP/1.1\n\r\n", kBadRequest, {}},
    {"BareLFAsEmptyLine", "GET / HTTP/1.1\r\n\n", kBadRequest, {}},
    {"TabInHeaderValue", "GET / HTTP/1.1\r\nX-A: a\tb\r\n\r\n", kBadRequest, {}},
    {"ControlByteInRequestLine", "GET /\x01 HTTP/1.1\r\n\r\n", kBadRequest, {}},
    {"NulByte", std::string("GET / HTTP/1.1\r\nX: \0\r\n\r\n", 24), kBadRequest, {}},
    {"ByteAbove7F", "GET /\xc3\xa9 HTTP/1.1\r\n\r\n", kBadRequest, {}},
    {"ByteFF", "GET / HTTP/1.1\r\nX: \xff\r\n\r\n", kBadRequest, {}},
    {"CRFollowedByOtherByte", "GET / HTTP/1.1\rX\n\r\n", kBadRequest, {}},
    {"DoubleCR", "GET / HTTP/1.1\r\r\n\r\n", kBadRequest, {}},
    {"CRAtEndOfEmptyLineThenOther", "GET / HTTP/1.1\r\n\rX", kBadRequest, {}},
    {"SpacesOnlyRequestLine", "    \r\n\r\n", kBadRequest, {}},
    {"HeaderLineOf4095Accepted",
     "GET / HTTP/1.1\r\n" + RangeLine(4095) + "\r\n\r\n",
     kMore,
     {H("GET", "/", "HTTP/1.1", RangeLine(4095).substr(7))}},
    {"HeaderLineOf4096Refused", "GET / HTTP/1.1\r\n" + RangeLine(4096) + "\r\n\r\n", kUriTooLarge, {}},
    {"RequestLineOf4096Refused",
     "GET /" + std::string(4096 - 14, 'a') + " HTTP/1.1\r\n\r\n",
     kUriTooLarge,
     {}},
    {"RequestLineOf4095Accepted",
     "GET /" + std::string(4095 - 14, 'a') + " HTTP/1.1\r\n\r\n",
     kMore,
     {H("GET", "/" + std::string(4095 - 14, 'a'), "HTTP/1.1")}},
    {"OpenLineOf4095Waits", "GET / HTTP/1.1\r\n" + std::string(4095, 'x'), kMore, {}},
    {"OpenLineOf4096Refused", "GET / HTTP/1.1\r\n" + std::string(4096, 'x'), kUriTooLarge, {}},
};

// Rows that show how the rest of a block after a head is handled; a different cut changes what
// is in that block.
const FeedCase kBlockRestCases[] = {
    {
        "BodyInBlockSkippedThenNextHead",
        "POST /pelm/x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /b HTTP/1.1\r\n\r\n",
        kMore,
        {H("POST", "/pelm/x", "HTTP/1.1", "", 3), H("GET", "/b", "HTTP/1.1")},
    },
    {
        "NoContentLengthDropsRestOfBlock",
        "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n",
        kMore,
        {H("GET", "/a", "HTTP/1.1")},
    },
    {
        "SaturatedContentLengthDropsRestOfBlock",
        "POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\nGET /b HTTP/1.1\r\n\r\n",
        kMore,
        {H("POST", "/a", "HTTP/1.1", "", std::numeric_limits<int64_t>::max())},
    },
    {
        "WrappingContentLengthDropsRestOfBlock",
        "POST /a HTTP/1.1\r\nContent-Length: 18446744073709551621\r\n\r\nabcdeGET /b HTTP/1.1\r\n\r\n",
        kMore,
        {H("POST", "/a", "HTTP/1.1", "", std::numeric_limits<int64_t>::max())},
    },
};

// ExpectSame checks a run against the current row; the split suite inherits it and varies only how
// the input is cut.
class HeadReaderFeedTest : public testing::TestWithParam<FeedCase>
{
protected:
    void ExpectSame(const FeedRun& run) const
    {
        const FeedCase& row = GetParam();
        EXPECT_EQ(ResultName(row.result), ResultName(run.result));
        EXPECT_EQ(row.heads, run.heads);
    }
};

// The same rows, cut into blocks in other ways.
class HeadReaderSplitTest : public HeadReaderFeedTest
{
};

TEST_P(HeadReaderFeedTest, OneBlock)
{
    ExpectSame(FeedWhole(GetParam().input));
}

// Cuts run from 1 to size - 1 so neither block is empty; the loop stops at the first failing cut
// so a broken row reports once, not once per offset.
TEST_P(HeadReaderSplitTest, EveryCutIntoTwoBlocks)
{
    const FeedCase& row = GetParam();
    for (size_t cut = 1; cut < row.input.size(); ++cut)
    {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        ExpectSame(FeedInBlocks(row.input, {cut}));
        if (HasFailure())
            return;
    }
}

// Every byte is its own block, so every CR, LF and line crosses a block end and all state must
// carry over.
TEST_P(HeadReaderSplitTest, OneBytePerBlock)
{
    const FeedCase& row = GetParam();
    std::vector<size_t> cuts;
    for (size_t cut = 1; cut < row.input.size(); ++cut)
        cuts.push_back(cut);
    ExpectSame(FeedInBlocks(row.input, cuts));
}

// Only rows longer than 1024 bytes get cuts; each of the long-line rows is fed in five blocks.
TEST_P(HeadReaderSplitTest, BlocksOf1024)
{
    const FeedCase& row = GetParam();
    std::vector<size_t> cuts;
    for (size_t cut = 1024; cut < row.input.size(); cut += 1024)
        cuts.push_back(cut);
    ExpectSame(FeedInBlocks(row.input, cuts));
}

// Row names become test names, so each must be unique within its suite.
std::string RowName(const testing::TestParamInfo<FeedCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Heads, HeadReaderFeedTest, testing::ValuesIn(kFeedCases), RowName);
INSTANTIATE_TEST_SUITE_P(BlockRest, HeadReaderFeedTest, testing::ValuesIn(kBlockRestCases), RowName);
INSTANTIATE_TEST_SUITE_P(Heads, HeadReaderSplitTest, testing::ValuesIn(kFeedCases), RowName);

// One block holds two heads. The first Dispatch gets the bytes after byte 44, where the first
// empty line ends, and steps over "abc". The second head is parsed from there, and its Dispatch
// starts at 44 + 3 + 19 = 66, where "tail" is dropped as a body of unknown length.
TEST(HeadReader, DispatchGetsPositionAndCountAfterEmptyLine)
{
    const std::string first = "POST /pelm/x HTTP/1.1\r\nContent-Length: 3\r\n\r\n";
    const std::string second = "GET /b HTTP/1.1\r\n\r\n";
    const std::string input = first + "abc" + second + "tail";
    RecordingConnection connection;
    IDvHttpHeadReader reader;

    EXPECT_EQ(kMore, reader.Feed(connection, input.data(), static_cast<int32_t>(input.size())));

    ASSERT_EQ(2u, connection.heads.size());
    EXPECT_EQ(input.data() + first.size(), connection.positions[0]);
    EXPECT_EQ("abc" + second + "tail", connection.rests[0]);
    EXPECT_EQ(input.data() + first.size() + 3 + second.size(), connection.positions[1]);
    EXPECT_EQ("tail", connection.rests[1]);
}

// The final CR ends the first block, so the head is complete but not dispatched until the LF
// arrives; Dispatch then starts just past that LF inside the second block, and both flags clear.
TEST(HeadReader, DispatchAfterBlockEndingBetweenCRAndLF)
{
    const std::string first = "GET / HTTP/1.1\r\n\r";
    const std::string second = "\nXYZ";
    RecordingConnection connection;
    IDvHttpHeadReader reader;

    EXPECT_EQ(kMore, reader.Feed(connection, first.data(), static_cast<int32_t>(first.size())));
    EXPECT_TRUE(reader.PendingCR());
    EXPECT_TRUE(reader.HeadComplete());
    EXPECT_TRUE(connection.heads.empty());

    EXPECT_EQ(kMore, reader.Feed(connection, second.data(), static_cast<int32_t>(second.size())));
    ASSERT_EQ(1u, connection.heads.size());
    EXPECT_EQ(second.data() + 1, connection.positions[0]);
    EXPECT_EQ("XYZ", connection.rests[0]);
    EXPECT_FALSE(reader.PendingCR());
    EXPECT_FALSE(reader.HeadComplete());
}

// Dispatch still runs when the empty line ends the block: position is one past the block's last
// byte and count is 0.
TEST(HeadReader, DispatchWithNothingLeftInBlock)
{
    const std::string input = "GET / HTTP/1.1\r\n\r\n";
    RecordingConnection connection;
    IDvHttpHeadReader reader;

    EXPECT_EQ(kMore, reader.Feed(connection, input.data(), static_cast<int32_t>(input.size())));
    ASSERT_EQ(1u, connection.heads.size());
    EXPECT_EQ(input.data() + input.size(), connection.positions[0]);
    EXPECT_EQ("", connection.rests[0]);
}

// A carried CR followed by anything but LF is refused, like the one-block row
// CRFollowedByOtherByte.
TEST(HeadReader, PendingCRFollowedByOtherByteIsRefused)
{
    const std::string first = "GET / HTTP/1.1\r";
    const std::string second = "X\r\n\r\n";
    RecordingConnection connection;
    IDvHttpHeadReader reader;

    EXPECT_EQ(kMore, reader.Feed(connection, first.data(), static_cast<int32_t>(first.size())));
    EXPECT_TRUE(reader.PendingCR());
    EXPECT_EQ(kBadRequest, reader.Feed(connection, second.data(), static_cast<int32_t>(second.size())));
}

// The record is cleared after Dispatch returns, because heads[0] still shows /a and the Range
// value; the next head then starts from an empty record.
TEST(HeadReader, RequestRecordResetAfterEachHeadThatLeavesConnectionOpen)
{
    const std::string input = "GET /a HTTP/1.1\r\nRange: bytes=5-\r\nContent-Length: 0\r\n\r\n";
    RecordingConnection connection;
    IDvHttpHeadReader reader;

    EXPECT_EQ(kMore, reader.Feed(connection, input.data(), static_cast<int32_t>(input.size())));
    ASSERT_EQ(1u, connection.heads.size());
    EXPECT_TRUE(connection.request.method.IsEmpty());
    EXPECT_TRUE(connection.request.target.IsEmpty());
    EXPECT_TRUE(connection.request.range.IsEmpty());
    EXPECT_EQ(-1, connection.request.contentLength);
}

// Here closing comes only from Dispatch, not from a Connection line, yet Feed returns Closed and
// the second head is never parsed.
TEST(HeadReader, ClosingSetByDispatchStopsTheFeed)
{
    // Routing sets closing when it answers and closes, for example with a redirect.
    const std::string input = "GET /a HTTP/1.1\r\nContent-Length: 0\r\n\r\nGET /b HTTP/1.1\r\n\r\n";
    RecordingConnection connection;
    connection.closeOnDispatch = true;
    IDvHttpHeadReader reader;

    EXPECT_EQ(kClosed, reader.Feed(connection, input.data(), static_cast<int32_t>(input.size())));
    ASSERT_EQ(1u, connection.heads.size());
    EXPECT_EQ("/a", connection.heads[0].target);
    // The record of the closed request is left for the connection to read.
    EXPECT_EQ("/a", Text(connection.request.target));
}

// The request line ends in the first block, so the carry holds only the open header line: 1024,
// 2048, then 3072 bytes. The fourth block would bring it to 4096, and 414 comes at once, before
// any CRLF is seen.
TEST(HeadReader, LineReaching4096RefusedAtOnceBeforeItsEnd)
{
    const std::string requestLine = "GET / HTTP/1.1\r\n";
    const std::string block(1024, 'x');
    RecordingConnection connection;
    IDvHttpHeadReader reader;

    ASSERT_EQ(kMore, reader.Feed(connection, requestLine.data(), static_cast<int32_t>(requestLine.size())));
    for (int i = 1; i <= 3; ++i)
    {
        ASSERT_EQ(kMore, reader.Feed(connection, block.data(), static_cast<int32_t>(block.size()))) << i;
        EXPECT_EQ(1024 * i, reader.Carry().Length());
    }
    EXPECT_EQ(kUriTooLarge, reader.Feed(connection, block.data(), static_cast<int32_t>(block.size())));
}

// The 4095-byte line arrives as four 1000-byte pieces and one of 95, all carried; the CRLF then
// completes it, the value after "Range: " is parsed whole and the carry empties.
TEST(HeadReader, CarriedLineOf4095IsParsedWhole)
{
    const std::string line = RangeLine(4095);
    RecordingConnection connection;
    IDvHttpHeadReader reader;
    const std::string requestLine = "GET / HTTP/1.1\r\n";
    ASSERT_EQ(kMore, reader.Feed(connection, requestLine.data(), static_cast<int32_t>(requestLine.size())));

    for (size_t start = 0; start < line.size(); start += 1000)
    {
        const std::string piece = line.substr(start, 1000);
        ASSERT_EQ(kMore, reader.Feed(connection, piece.data(), static_cast<int32_t>(piece.size())));
    }
    EXPECT_EQ(4095, reader.Carry().Length());
    const std::string end = "\r\n\r\n";
    EXPECT_EQ(kMore, reader.Feed(connection, end.data(), static_cast<int32_t>(end.size())));
    ASSERT_EQ(1u, connection.heads.size());
    EXPECT_EQ(line.substr(7), connection.heads[0].range);
    EXPECT_EQ(0, reader.Carry().Length());
}

// A zero count, with a real pointer or with nullptr, leaves the pending CR in place; only the LF
// then dispatches.
TEST(HeadReader, EmptyBlockChangesNothing)
{
    const std::string first = "GET / HTTP/1.1\r\n\r";
    RecordingConnection connection;
    IDvHttpHeadReader reader;
    ASSERT_EQ(kMore, reader.Feed(connection, first.data(), static_cast<int32_t>(first.size())));

    EXPECT_EQ(kMore, reader.Feed(connection, first.data(), 0));
    EXPECT_EQ(kMore, reader.Feed(connection, nullptr, 0));
    EXPECT_TRUE(reader.PendingCR());
    EXPECT_TRUE(connection.heads.empty());

    const std::string lf = "\n";
    EXPECT_EQ(kMore, reader.Feed(connection, lf.data(), 1));
    EXPECT_EQ(1u, connection.heads.size());
}

TEST(HeadReader, ResetForgetsAnEarlierConnection)
{
    const std::string partial = "GET /a HTTP/1.1\r\nHost: x\r\n\r";
    RecordingConnection connection;
    IDvHttpHeadReader reader;
    ASSERT_EQ(kMore, reader.Feed(connection, partial.data(), static_cast<int32_t>(partial.size())));
    ASSERT_TRUE(reader.PendingCR());

    // Reset takes no connection, so the record is reset separately; afterwards the pending CR, the
    // head-complete flag and the carry are gone, and a new head parses from its first byte.
    reader.Reset();
    connection.request.Reset();
    EXPECT_FALSE(reader.PendingCR());
    EXPECT_FALSE(reader.HeadComplete());
    EXPECT_EQ(0, reader.Carry().Length());

    const std::string next = "GET /b HTTP/1.1\r\n\r\n";
    EXPECT_EQ(kMore, reader.Feed(connection, next.data(), static_cast<int32_t>(next.size())));
    ASSERT_EQ(1u, connection.heads.size());
    EXPECT_EQ("/b", connection.heads[0].target);
}

} // namespace
