// Downloads over loopback: the plain "/home/" form with its Range rules and the "download"
// command with "p" and "s", each as a table of rows against a 1000-byte file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "transfer_test_support.h"

using namespace transfer_test;

namespace
{
constexpr int64_t kSize = 1000;

// One case run by Check. A 416 row uses from 0 and length 0, so Check still expects Content-Length
// 0, an empty body and Accept-Ranges; length -1 stops the checks after Content-Range.
struct DownloadRow
{
    const char* name;
    std::string request;
    std::string statusLine;
    std::string contentRange; // "<absent>" when the reply has none
    int64_t from;             // the body is the file's bytes [from, from + length)
    int64_t length;           // -1: not a file reply (a status page); the body is not compared
};

std::string Plain(const std::string& range, const std::string& file = "f.bin")
{
    return "GET /pelm/home/" + file + " HTTP/1.1\r\n" + (range.empty() ? "" : "Range: " + range + "\r\n") +
           "Connection: close\r\n\r\n";
}

// The query is appended as given after cmd=download&, so rows can vary parameter case and order.
std::string Api(const std::string& query)
{
    return "GET /pelm/?cmd=download&" + query + " HTTP/1.1\r\nConnection: close\r\n\r\n";
}

const char* const kOk = "HTTP/1.1 200 OK";
const char* const kPartial = "HTTP/1.1 206 Partial Content";
const char* const kNotFound = "HTTP/1.1 404 Not Found";
const char* const kUnsatisfiable = "HTTP/1.1 416 Requested range not satisfiable";
// Check compares Header's result with this text, so Header is expected to give it for a header the
// reply lacks.
const char* const kAbsent = "<absent>";

class Download : public ServerFixture
{
protected:
    // The outside file is named after the home folder with -outside.bin added and placed beside
    // it, so from inside home it is ../<home name>-outside.bin; the FIFO has no writer, so a
    // server that opened it for reading could block instead of answering 404.
    void SetUp() override
    {
        ServerFixture::SetUp();
        WriteFile(Home("f.bin"), Pattern(0, kSize));
        WriteFile(Home("empty.bin"), "");
        ::mkdir(Home("folder").c_str(), 0755);
        WriteFile(Home("folder/inner.bin"), Pattern(0, 10));
        WriteFile((home.path.parent_path() / (home.path.filename().string() + "-outside.bin")).string(), "x");
        ::mkfifo(Home("fifo").c_str(), 0644);
    }
    // The outside file lies beyond home, so it is removed here by the same path SetUp built.
    void TearDown() override
    {
        ::unlink((home.path.parent_path() / (home.path.filename().string() + "-outside.bin")).c_str());
    }

    void Check(const DownloadRow& row)
    {
        SCOPED_TRACE(row.name);
        const Reply reply = Exchange(row.request);
        // Every row sends Connection: close, so each reply, error pages included, must end with
        // the connection closed.
        EXPECT_TRUE(reply.closed);
        EXPECT_EQ(reply.StatusLine(), row.statusLine);
        EXPECT_EQ(reply.Header("Content-Range"), row.contentRange);
        if (row.length < 0)
            return;
        EXPECT_EQ(reply.Header("Content-Length"), std::to_string(row.length));
        EXPECT_EQ(reply.body, Pattern(row.from, row.length));
        EXPECT_EQ(reply.Header("Accept-Ranges"), "bytes");
        if (row.statusLine != kUnsatisfiable)
        {
            EXPECT_EQ(reply.Header("Content-Type"), "application/octet-stream");
        }
    }
};

TEST_F(Download, PlainFormRanges)
{
    // A relative path that climbs out of home to the file SetUp placed beside it.
    const std::string outside = "../" + home.path.filename().string() + "-outside.bin";
    const DownloadRow rows[] = {
        {"no Range: the whole file", Plain(""), kOk, kAbsent, 0, kSize},
        {"bytes=0-99", Plain("bytes=0-99"), kPartial, "bytes 0-99/1000", 0, 100},
        {"bytes=500- to the end", Plain("bytes=500-"), kPartial, "bytes 500-999/1000", 500, 500},
        {"bytes=-100 is the last 100 bytes", Plain("bytes=-100"), kPartial, "bytes 900-999/1000", 900, 100},
        {"suffix longer than the file is the whole file", Plain("bytes=-5000"), kPartial, "bytes 0-999/1000",
         0, kSize},
        {"suffix of the file's size", Plain("bytes=-1000"), kPartial, "bytes 0-999/1000", 0, kSize},
        {"last below first gives one byte", Plain("bytes=10-5"), kPartial, "bytes 10-10/1000", 10, 1},
        {"last past the end is cut", Plain("bytes=0-5000"), kPartial, "bytes 0-999/1000", 0, kSize},
        {"the last byte alone", Plain("bytes=999-999"), kPartial, "bytes 999-999/1000", 999, 1},
        {"first range of a list only", Plain("bytes=0-9,20-29"), kPartial, "bytes 0-9/1000", 0, 10},
        {"unit in other case, blanks around", Plain("  BYTES=5-6  "), kPartial, "bytes 5-6/1000", 5, 2},
        {"empty first reads as 0", Plain("bytes=-"), kPartial, "bytes 0-999/1000", 0, kSize},
        {"other unit", Plain("items=0-10"), kNotFound, kAbsent, 0, -1},
        {"no dash", Plain("bytes=100"), kNotFound, kAbsent, 0, -1},
        {"no unit", Plain("0-10"), kNotFound, kAbsent, 0, -1},
        {"first at the end", Plain("bytes=1000-"), kUnsatisfiable, "bytes */1000", 0, 0},
        {"first past the end", Plain("bytes=5000-6000"), kUnsatisfiable, "bytes */1000", 0, 0},
        {"suffix of 0 bytes", Plain("bytes=-0"), kUnsatisfiable, "bytes */1000", 0, 0},
        {"empty file, no Range", Plain("", "empty.bin"), kOk, kAbsent, 0, 0},
        {"empty file, a range", Plain("bytes=0-", "empty.bin"), kUnsatisfiable, "bytes */0", 0, 0},
        {"empty file, a suffix", Plain("bytes=-10", "empty.bin"), kUnsatisfiable, "bytes */0", 0, 0},
        {"in a folder", Plain("bytes=0-9", "folder/inner.bin"), kPartial, "bytes 0-9/10", 0, 10},
        {"a folder", Plain("", "folder"), kNotFound, kAbsent, 0, -1},
        {"a missing file", Plain("", "missing.bin"), kNotFound, kAbsent, 0, -1},
        {"outside the home folder", Plain("", outside), kNotFound, kAbsent, 0, -1},
        {"a FIFO is not opened", Plain("", "fifo"), kNotFound, kAbsent, 0, -1},
        {"the query text is part of the path", Plain("", "f.bin?cmd=list"), kNotFound, kAbsent, 0, -1},
        {"path ending in a separator", Plain("", "folder/"), kNotFound, kAbsent, 0, -1},
    };
    for (const DownloadRow& row : rows)
        Check(row);
}

// p is the first byte and s the count, with s of 0 or below meaning up to the end: p=100 s=0 gives
// 1000 - 100 = 900 bytes, and p=990 s=50 is cut to 10. This form answers 200 without Content-Range
// even when p is above 0, but 416 once p reaches the size.
TEST_F(Download, ApiForm)
{
    const std::string outside = "../" + home.path.filename().string() + "-outside.bin";
    const DownloadRow rows[] = {
        {"whole file", Api("path=f.bin"), kOk, kAbsent, 0, kSize},
        {"p=100 s=50", Api("path=f.bin&p=100&s=50"), kOk, kAbsent, 100, 50},
        {"s=0 is up to the end", Api("path=f.bin&p=100&s=0"), kOk, kAbsent, 100, 900},
        {"negative s is up to the end", Api("path=f.bin&p=100&s=-5"), kOk, kAbsent, 100, 900},
        {"s alone", Api("path=f.bin&s=10"), kOk, kAbsent, 0, 10},
        {"s past the end is cut", Api("path=f.bin&p=990&s=50"), kOk, kAbsent, 990, 10},
        {"s beyond 32 bits", Api("path=f.bin&s=99999999999"), kOk, kAbsent, 0, kSize},
        {"parameter names in any case", Api("PATH=f.bin&P=1&S=2"), kOk, kAbsent, 1, 2},
        {"the last byte", Api("path=f.bin&p=999"), kOk, kAbsent, 999, 1},
        {"p at the end", Api("path=f.bin&p=1000"), kUnsatisfiable, "bytes */1000", 0, 0},
        {"p past the end", Api("path=f.bin&p=5000&s=10"), kUnsatisfiable, "bytes */1000", 0, 0},
        {"empty file", Api("path=empty.bin"), kOk, kAbsent, 0, 0},
        {"a folder", Api("path=folder"), kNotFound, kAbsent, 0, -1},
        {"a missing file", Api("path=missing.bin"), kNotFound, kAbsent, 0, -1},
        {"no path", Api("p=0"), kNotFound, kAbsent, 0, -1},
        {"outside the home folder", Api("path=" + outside), kNotFound, kAbsent, 0, -1},
        {"a FIFO is not opened", Api("path=fifo"), kNotFound, kAbsent, 0, -1},
    };
    for (const DownloadRow& row : rows)
        Check(row);
}

// A negative p is not treated as a range error: it gets the service's 500 reply, whose body
// carries the status message, rather than a 416.
TEST_F(Download, NegativeOffsetGetsTheErrorReply)
{
    const Reply reply = Exchange(Api("path=f.bin&p=-1"));
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 500 Internal Server Error");
    EXPECT_NE(reply.body.find("StatusMsg=\"Invalid argument\""), std::string::npos) << reply.body;
}

TEST_F(Download, UnreadableFileGetsTheErrorReplyOrThe404Page)
{
    // Mode 0 stops reads only for a user other than root, so the case cannot be made as root.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    WriteFile(Home("locked.bin"), "secret");
    ASSERT_EQ(::chmod(Home("locked.bin").c_str(), 0), 0);
    const Reply api = Exchange(Api("path=locked.bin"));
    EXPECT_EQ(api.StatusLine(), "HTTP/1.1 500 Internal Server Error");
    EXPECT_NE(api.body.find("StatusMsg=\"Permission denied\""), std::string::npos) << api.body;
    // The same unreadable file gets different answers: the command form reports the error text,
    // the plain form only a 404.
    EXPECT_EQ(Exchange(Plain("", "locked.bin")).StatusLine(), kNotFound);
}

TEST_F(Download, RangesReachPastFourGibibytes)
{
    // 5 GiB + 3 = 5368709123 bytes with a marker at 4 GiB + 10 = 4294967306, so offsets and sizes
    // need more than 32 bits; the suffix row expects a first byte of 5368709123 - 100 =
    // 5368709023.
    const int64_t size = (int64_t{5} << 30) + 3;
    const int64_t marker = (int64_t{4} << 30) + 10;
    MakeSparseFile(Home("huge.bin"), size, {marker});
    const std::string total = std::to_string(size);
    const DownloadRow rows[] = {
        {"range beyond 4 GiB",
         Plain("bytes=" + std::to_string(marker) + "-" + std::to_string(marker + 99), "huge.bin"), kPartial,
         "bytes " + std::to_string(marker) + "-" + std::to_string(marker + 99) + "/" + total, marker, 100},
        {"suffix of a huge file", Plain("bytes=-100", "huge.bin"), kPartial,
         "bytes " + std::to_string(size - 100) + "-" + std::to_string(size - 1) + "/" + total, size - 100,
         100},
        {"p beyond 4 GiB", Api("path=huge.bin&p=" + std::to_string(marker) + "&s=100"), kOk, kAbsent, marker,
         100},
    };
    for (const DownloadRow& row : rows)
        Check(row);
}

TEST_F(Download, ConnectionStaysOpenAfterAnApiDownloadWithoutClose)
{
    // No Connection: close here, so after the first reply the same socket must still accept a
    // second request, which continues at p=10.
    const int fd = Send("GET /pelm/?cmd=download&path=f.bin&s=10 HTTP/1.1\r\n\r\n");
    std::string first = ReadResponse(fd);
    EXPECT_EQ(SplitReply(first, false).body, Pattern(0, 10));
    ASSERT_TRUE(SendAll(fd, "GET /pelm/?cmd=download&path=f.bin&p=10&s=10 HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(SplitReply(ReadResponse(fd), false).body, Pattern(10, 10));
    ::close(fd);
}
} // namespace
