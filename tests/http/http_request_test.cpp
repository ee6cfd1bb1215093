/*
 * Tests ParseHeadLine, which reads one head line, without its CRLF, into an IDvHttpRequest. The
 * first line given to a fresh or reset record fills method, target and version, and later lines
 * may set contentLength, range or closing. Each row of kLineCases feeds its lines to a new record
 * and compares all six fields. Further tests check that no byte past the given length is read, the
 * empty starting state, that Reset keeps the texts' storage, and the delimiter set.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_request.h"

namespace
{

// Bounds at which a parsed Content-Length saturates instead of wrapping.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Copies Length bytes, so a target decoded to contain a NUL, as in TargetDecodesToNul, compares in
// full.
std::string Text(const IDvString_A& s)
{
    return std::string(s.CStr(), static_cast<size_t>(s.Length()));
}

// The defaults equal a fresh record, so a row can list only its leading fields, e.g. {"GET", "/",
// "HTTP/1.1", "", 5}.
struct ParsedFields
{
    ParsedFields(std::string method_ = "", std::string target_ = "", std::string version_ = "",
                 std::string range_ = "", int64_t contentLength_ = -1, bool closing_ = false)
        : method(std::move(method_)), target(std::move(target_)), version(std::move(version_)),
          range(std::move(range_)), contentLength(contentLength_), closing(closing_)
    {
    }

    std::string method;
    std::string target;
    std::string version;
    std::string range;
    int64_t contentLength = -1;
    bool closing = false;
};

struct LineCase
{
    const char* name;
    // Fed in order to one fresh record; each must give true except the last when lastResult
    // says otherwise.
    std::vector<std::string> lines;
    // The expected return of the last line; the rows expect false only for request lines that have
    // no method.
    bool lastResult;
    ParsedFields expected;
};

void PrintTo(const LineCase& row, std::ostream* os)
{
    *os << row.name;
}

// A request line fed first, so that the lines after it are read as headers.
const std::string kGet = "GET / HTTP/1.1";

// clang-format off
const LineCase kLineCases[] = {
    // Request line.
    {"RequestLine", {"GET /pelm/?cmd=list HTTP/1.1"}, true, {"GET", "/pelm/?cmd=list", "HTTP/1.1"}},
    {"RequestLineLeadingAndRepeatedSpaces", {"   POST    /a     HTTP/1.0"}, true, {"POST", "/a", "HTTP/1.0"}},
    {"RequestLineControlBytesSeparate", {"GET\x01/a\x1f" "HTTP/1.1"}, true, {"GET", "/a", "HTTP/1.1"}},
    {"RequestLineFourthTokenIgnored", {"GET /a HTTP/1.1 extra words"}, true, {"GET", "/a", "HTTP/1.1"}},
    {"RequestLineTokensKeptAsSent", {"get /A http/1.1"}, true, {"get", "/A", "http/1.1"}},
    {"RequestLineWithoutVersion", {"GET /a"}, true, {"GET", "/a", ""}},
    {"RequestLineOnlyMethod", {"GET"}, true, {"GET", "", ""}},
    {"RequestLineOfSpacesHasNoMethod", {"    "}, false, {}},
    {"EmptyRequestLineHasNoMethod", {""}, false, {}},
    {"SecondLineIsAHeaderNotARequestLine", {kGet, "PUT /b HTTP/1.0"}, true, {"GET", "/", "HTTP/1.1"}},

    // Percent-decoding of the target.
    {"TargetSpaceDecoded", {"GET /pelm/home/My%20File.txt HTTP/1.1"}, true, {"GET", "/pelm/home/My File.txt", "HTTP/1.1"}},
    {"TargetLowerCaseHex", {"GET /a%2fb%2Fc HTTP/1.1"}, true, {"GET", "/a/b/c", "HTTP/1.1"}},
    {"TargetTrailingPercentWithOneByteDropped", {"GET /a%4 HTTP/1.1"}, true, {"GET", "/a", "HTTP/1.1"}},
    {"TargetTrailingPercentDropped", {"GET /a% HTTP/1.1"}, true, {"GET", "/a", "HTTP/1.1"}},
    {"TargetNonHexTakesLowFourBits", {"GET /%zz HTTP/1.1"}, true, {"GET", "/\xaa", "HTTP/1.1"}},
    {"TargetPercentOfPercent", {"GET /%%41 HTTP/1.1"}, true, {"GET", "/T1", "HTTP/1.1"}},
    {"TargetPlusKept", {"GET /a+b HTTP/1.1"}, true, {"GET", "/a+b", "HTTP/1.1"}},
    {"TargetQueryDecodedOnce", {"GET /pelm/?path=a%2526b HTTP/1.1"}, true, {"GET", "/pelm/?path=a%26b", "HTTP/1.1"}},
    {"TargetPrefixDecoded", {"GET /%70elm/x HTTP/1.1"}, true, {"GET", "/pelm/x", "HTTP/1.1"}},
    {"TargetDecodesToNul", {"GET /a%00b HTTP/1.1"}, true, {"GET", std::string("/a\0b", 4), "HTTP/1.1"}},

    // Content-Length.
    {"ContentLength", {kGet, "Content-Length: 5"}, true, {"GET", "/", "HTTP/1.1", "", 5}},
    {"ContentLengthNameInLowerCase", {kGet, "content-length: 5"}, true, {"GET", "/", "HTTP/1.1", "", 5}},
    {"ContentLengthWithoutValue", {kGet, "Content-Length:"}, true, {"GET", "/", "HTTP/1.1", "", -1}},
    {"ContentLengthOnlySpacesAfterColon", {kGet, "Content-Length:   "}, true, {"GET", "/", "HTTP/1.1", "", -1}},
    {"ContentLengthNameAloneIgnored", {kGet, "Content-Length"}, true, {"GET", "/", "HTTP/1.1", "", -1}},
    {"ContentLengthLastWins", {kGet, "Content-Length: 5", "Content-Length: 7"}, true, {"GET", "/", "HTTP/1.1", "", 7}},
    {"ContentLengthEmptyLaterValueKeepsEarlier", {kGet, "Content-Length: 5", "Content-Length:"}, true, {"GET", "/", "HTTP/1.1", "", 5}},
    {"ContentLengthNoSpace", {kGet, "Content-Length:12"}, true, {"GET", "/", "HTTP/1.1", "", 12}},
    {"ContentLengthDigitsThenLetters", {kGet, "Content-Length: 12abc"}, true, {"GET", "/", "HTTP/1.1", "", 12}},
    {"ContentLengthStopsAtDelimiter", {kGet, "Content-Length: 12,13"}, true, {"GET", "/", "HTTP/1.1", "", 12}},
    {"ContentLengthNegative", {kGet, "Content-Length: -1"}, true, {"GET", "/", "HTTP/1.1", "", -1}},
    {"ContentLengthPlusSign", {kGet, "Content-Length: +7"}, true, {"GET", "/", "HTTP/1.1", "", 7}},
    {"ContentLengthNoDigitsIsZero", {kGet, "Content-Length: abc"}, true, {"GET", "/", "HTTP/1.1", "", 0}},
    {"ContentLengthDelimitersBeforeValueSkipped", {kGet, "Content-Length : =\"9\""}, true, {"GET", "/", "HTTP/1.1", "", 9}},
    {"ContentLengthLongerNameIgnored", {kGet, "Content-Lengths: 5"}, true, {"GET", "/", "HTTP/1.1", "", -1}},
    {"ContentLengthLargest", {kGet, "Content-Length: 9223372036854775807"}, true, {"GET", "/", "HTTP/1.1", "", kMax}},
    {"ContentLengthJustTooLargeSaturates", {kGet, "Content-Length: 9223372036854775808"}, true, {"GET", "/", "HTTP/1.1", "", kMax}},
    {"ContentLengthHugeSaturates", {kGet, "Content-Length: 18446744073709551621"}, true, {"GET", "/", "HTTP/1.1", "", kMax}},
    {"ContentLengthSmallest", {kGet, "Content-Length: -9223372036854775808"}, true, {"GET", "/", "HTTP/1.1", "", kMin}},
    {"ContentLengthHugeNegativeSaturates", {kGet, "Content-Length: -99999999999999999999"}, true, {"GET", "/", "HTTP/1.1", "", kMin}},
    {"ContentLengthLeadingZeros", {kGet, "Content-Length: 0000000000000000000000042"}, true, {"GET", "/", "HTTP/1.1", "", 42}},

    // Range.
    {"RangeNoSpace", {kGet, "Range:bytes=100-"}, true, {"GET", "/", "HTTP/1.1", "bytes=100-"}},
    {"RangeThreeSpaces", {kGet, "Range:   bytes=0-9"}, true, {"GET", "/", "HTTP/1.1", "bytes=0-9"}},
    {"RangeRestOfLineUntrimmed", {kGet, "range: bytes=1-2, 5-6  "}, true, {"GET", "/", "HTTP/1.1", "bytes=1-2, 5-6  "}},
    {"RangeLastWins", {kGet, "Range: bytes=1-", "Range: bytes=2-"}, true, {"GET", "/", "HTTP/1.1", "bytes=2-"}},
    {"RangeEmptyValueEmptiesEarlier", {kGet, "Range: bytes=1-", "Range:"}, true, {"GET", "/", "HTTP/1.1", ""}},
    {"RangeNameAloneIgnored", {kGet, "Range: bytes=1-", "Range"}, true, {"GET", "/", "HTTP/1.1", "bytes=1-"}},

    // Connection.
    {"ConnectionClose", {kGet, "Connection: close"}, true, {"GET", "/", "HTTP/1.1", "", -1, true}},
    {"ConnectionCloseAnyCase", {kGet, "CONNECTION: Close"}, true, {"GET", "/", "HTTP/1.1", "", -1, true}},
    {"ConnectionKeepAlive", {kGet, "Connection: keep-alive"}, true, {"GET", "/", "HTTP/1.1", "", -1, false}},
    {"ConnectionOnlyFirstTokenCounts", {kGet, "Connection: keep-alive, close"}, true, {"GET", "/", "HTTP/1.1", "", -1, false}},
    {"ConnectionCloseFirstToken", {kGet, "Connection: close, keep-alive"}, true, {"GET", "/", "HTTP/1.1", "", -1, true}},
    {"ConnectionClosedIsNotClose", {kGet, "Connection: closed"}, true, {"GET", "/", "HTTP/1.1", "", -1, false}},
    {"ConnectionCloseNeverCleared", {kGet, "Connection: close", "Connection: keep-alive"}, true, {"GET", "/", "HTTP/1.1", "", -1, true}},

    // Other header lines.
    {"UnknownHeaderIgnored", {kGet, "Host: example.org"}, true, {"GET", "/", "HTTP/1.1"}},
    {"DelimitersOnlyIgnored", {kGet, ":::"}, true, {"GET", "/", "HTTP/1.1"}},
    {"SpacesOnlyHeaderIgnored", {kGet, "   "}, true, {"GET", "/", "HTTP/1.1"}},
};
// clang-format on

class ParseHeadLineTest : public testing::TestWithParam<LineCase>
{
};

TEST_P(ParseHeadLineTest, FillsRecord)
{
    const LineCase& row = GetParam();
    IDvHttpRequest request;
    for (size_t i = 0; i < row.lines.size(); ++i)
    {
        const std::string& line = row.lines[i];
        // Every line but the last must return true; the last must return lastResult.
        const bool expected = i + 1 == row.lines.size() ? row.lastResult : true;
        EXPECT_EQ(expected, ParseHeadLine(request, line.data(), static_cast<int32_t>(line.size())))
            << "line " << i;
    }
    // Target examples: in "%zz" each 'z' (0x7A) gives its low four bits, A, so the byte is 0xAA.
    // In "%%41" the pair after the first '%' is "%4": '%' (0x25) gives 5 and '4' gives 4,
    // producing 'T' and leaving "T1".
    EXPECT_EQ(row.expected.method, Text(request.method));
    EXPECT_EQ(row.expected.target, Text(request.target));
    EXPECT_EQ(row.expected.version, Text(request.version));
    EXPECT_EQ(row.expected.range, Text(request.range));
    // Content-Length examples: "12abc" gives 12, "abc" gives 0, "-1" gives -1, and
    // 9223372036854775808 or anything larger gives kMax, while an empty value keeps the earlier
    // one.
    EXPECT_EQ(row.expected.contentLength, request.contentLength);
    // closing is set only by "close" as the first token, in any case, and a later Connection line
    // never clears it.
    EXPECT_EQ(row.expected.closing, request.closing);
}

INSTANTIATE_TEST_SUITE_P(Lines, ParseHeadLineTest, testing::ValuesIn(kLineCases),
                         [](const testing::TestParamInfo<LineCase>& info)
                         { return std::string(info.param.name); });

// A length of 6 covers only "GET /a", so version stays empty; the first 18 bytes of the header end
// at "12", giving 12 and not 1234.
TEST(ParseHeadLine, ReadsNoByteBeyondLength)
{
    // The line's bytes continue in memory past the given length; none of them may count.
    const std::string storage = "GET /a HTTP/1.1";
    IDvHttpRequest request;
    ASSERT_TRUE(ParseHeadLine(request, storage.data(), 6));
    EXPECT_EQ("GET", Text(request.method));
    EXPECT_EQ("/a", Text(request.target));
    EXPECT_EQ("", Text(request.version));

    const std::string header = "Content-Length: 1234";
    ASSERT_TRUE(ParseHeadLine(request, header.data(), 18));
    EXPECT_EQ(12, request.contentLength);
}

// -1 and false match the defaults of ParsedFields, so rows leave them out when no such line is
// given.
TEST(HttpRequest, StartsEmpty)
{
    IDvHttpRequest request;
    EXPECT_TRUE(request.method.IsEmpty());
    EXPECT_TRUE(request.target.IsEmpty());
    EXPECT_TRUE(request.version.IsEmpty());
    EXPECT_TRUE(request.range.IsEmpty());
    EXPECT_EQ(-1, request.contentLength);
    EXPECT_FALSE(request.closing);
}

// After Reset every text is empty but keeps its buffer and capacity, so a record reused for many
// heads keeps the buffers its earlier heads grew.
TEST(HttpRequest, ResetEmptiesTextsAndKeepsTheirStorage)
{
    IDvHttpRequest request;
    const std::vector<std::string> lines = {"POST /pelm/x HTTP/1.1", "Range: bytes=0-", "Content-Length: 10",
                                            "Connection: close"};
    for (const std::string& line : lines)
        ASSERT_TRUE(ParseHeadLine(request, line.data(), static_cast<int32_t>(line.size())));
    // The pointers let the same checks run over all four texts, with capacities[i] taken before
    // Reset.
    IDvString_A* texts[] = {&request.method, &request.target, &request.version, &request.range};
    std::vector<int32_t> capacities;
    for (IDvString_A* text : texts)
        capacities.push_back(text->Capacity());

    request.Reset();

    for (size_t i = 0; i < std::size(texts); ++i)
    {
        EXPECT_EQ(0, texts[i]->Length()) << i;
        EXPECT_TRUE(texts[i]->HasStorage()) << i;
        EXPECT_EQ(capacities[i], texts[i]->Capacity()) << i;
    }
    EXPECT_EQ(-1, request.contentLength);
    EXPECT_FALSE(request.closing);

    // After a reset the next line is a request line again.
    const std::string next = "GET /b HTTP/1.0";
    ASSERT_TRUE(ParseHeadLine(request, next.data(), static_cast<int32_t>(next.size())));
    EXPECT_EQ("/b", Text(request.target));
}

// The 17 separators are the characters of the loop's literal; the
// ContentLengthDelimitersBeforeValueSkipped row shows them skipped before a value, since
// "Content-Length : =\"9\"" gives 9.
TEST(HeadTokenDelimiters, HoldsTheSeventeenSeparators)
{
    const std::string delimiters = kHeadTokenDelimiters;
    EXPECT_EQ(17u, delimiters.size());
    for (char c : std::string("()<>@,;:\\/[]?={}\""))
        EXPECT_NE(std::string::npos, delimiters.find(c)) << c;
}

} // namespace
