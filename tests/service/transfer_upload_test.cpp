// Uploads over loopback: the offset rules as a table, then the length limits, the mode of new
// files and what a failed upload does to its connection.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "transfer_test_support.h"

using namespace transfer_test;

namespace
{
const char* const kOk = "HTTP/1.1 200 OK";
// Compared with Reply::StatusLine, which stops before the CRLF.
const char* const kError = "HTTP/1.1 500 Internal Server Error";
const std::string kBody = "0123456789";

// Content-Length comes from the body, so an empty body sends 0; Connection: close makes Exchange
// end when the server closes.
std::string UploadRequest(const std::string& query, const std::string& body)
{
    return "POST /pelm/?cmd=upload&" + query + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

struct UploadRow
{
    const char* name;
    // Can differ from the path in query: for "path=sub" it checks that t.bin stays missing.
    std::string file;                  // the file looked at, below the home folder
    std::optional<std::string> before; // its content before, none: no file
    std::string query;
    std::string body;
    std::string statusLine;
    std::string after;     // the file's content afterwards, "<missing>" when there is none
    std::string statusMsg; // the error reply's text; "" for no body
};

class Upload : public ServerFixture
{
protected:
    // Provides the folder and the FIFO that two rows try to write to as files.
    void SetUp() override
    {
        ServerFixture::SetUp();
        ::mkdir(Home("sub").c_str(), 0755);
        ::mkfifo(Home("fifo").c_str(), 0644);
    }
};

TEST_F(Upload, OffsetsAndTargets)
{
    // 100 patterned bytes, so a write at a wrong offset shows in the comparison.
    const std::string old = Pattern(0, 100);
    // A sibling of the home folder, reached by "../" from inside it.
    const std::string outsideName = home.path.filename().string() + "-outside.bin";
    // Expected contents traced: p=50 replaces bytes 50..59 and keeps 60..99; p=95 grows the file
    // to 105 bytes; p=200 leaves 100 zero bytes between the old content and the body.
    const UploadRow rows[] = {
        {"no p replaces the content", "t.bin", old, "path=t.bin", kBody, kOk, kBody, ""},
        {"p=0 replaces the content", "t.bin", old, "path=t.bin&p=0", kBody, kOk, kBody, ""},
        {"p=50 writes in place", "t.bin", old, "path=t.bin&p=50", kBody, kOk,
         Pattern(0, 50) + kBody + Pattern(60, 40), ""},
        {"p=95 writes over the end", "t.bin", old, "path=t.bin&p=95", kBody, kOk, Pattern(0, 95) + kBody, ""},
        {"p=100 appends", "t.bin", old, "path=t.bin&p=100", kBody, kOk, old + kBody, ""},
        {"p=200 extends with zero bytes", "t.bin", old, "path=t.bin&p=200", kBody, kOk,
         old + std::string(100, '\0') + kBody, ""},
        {"a new file", "t.bin", std::nullopt, "path=t.bin", kBody, kOk, kBody, ""},
        {"a new file at an offset", "t.bin", std::nullopt, "path=t.bin&p=5", kBody, kOk,
         std::string(5, '\0') + kBody, ""},
        {"an empty body empties the file", "t.bin", old, "path=t.bin", "", kOk, "", ""},
        {"an empty body creates the file", "t.bin", std::nullopt, "path=t.bin", "", kOk, "", ""},
        {"an empty body at an offset changes nothing", "t.bin", old, "path=t.bin&p=10", "", kOk, old, ""},
        {"path names in any case", "t.bin", old, "PATH=t.bin&P=0", kBody, kOk, kBody, ""},
        {"a negative offset", "t.bin", old, "path=t.bin&p=-1", kBody, kError, old, "Invalid argument"},
        {"a folder below the home folder", "sub/t.bin", std::nullopt, "path=sub/t.bin", kBody, kOk, kBody,
         ""},
        {"a missing folder", "nosuch/t.bin", std::nullopt, "path=nosuch/t.bin", kBody, kError, "<missing>",
         "No such file or directory"},
        {"a folder as the file", "t.bin", std::nullopt, "path=sub", kBody, kError, "<missing>",
         "Is a directory"},
        {"a FIFO is not written to", "t.bin", std::nullopt, "path=fifo", kBody, kError, "<missing>",
         "Operation not supported"},
        {"outside the home folder", "t.bin", std::nullopt, "path=../" + outsideName, kBody, kError,
         "<missing>", ""},
        {"no path", "t.bin", std::nullopt, "p=0", kBody, kError, "<missing>", ""},
    };
    for (const UploadRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each row starts with the file absent, so no row sees another row's result.
        const std::string target = Home(row.file);
        ::unlink(target.c_str());
        if (row.before)
            WriteFile(target, *row.before);

        const Reply reply = Exchange(UploadRequest(row.query, row.body));
        EXPECT_EQ(reply.StatusLine(), row.statusLine);
        EXPECT_TRUE(reply.closed);
        EXPECT_EQ(ReadFile(target), row.after);
        // A failed upload either replies with no body at all, or with a body whose StatusMsg
        // attribute carries the error text.
        if (row.statusLine == kError)
        {
            if (row.statusMsg.empty())
            {
                EXPECT_EQ(reply.Header("Content-Length"), "0");
            }
            else
            {
                EXPECT_NE(reply.body.find("StatusMsg=\"" + row.statusMsg + "\""), std::string::npos)
                    << reply.body;
            }
        }
    }
    // Nothing was created beside the home folder by the "../" row.
    EXPECT_FALSE(std::filesystem::exists(home.path.parent_path() / outsideName));
}

TEST_F(Upload, LargeBodyInManyPiecesArrivesWhole)
{
    // 3 MiB starting at pattern offset 3; comparing with == keeps a mismatch from printing both
    // strings.
    const std::string body = Pattern(3, 3 << 20);
    const Reply reply = Exchange(UploadRequest("path=big.bin", body));
    EXPECT_EQ(reply.StatusLine(), kOk);
    EXPECT_TRUE(ReadFile(Home("big.bin")) == body);
}

TEST_F(Upload, OffsetBeyondFourGibibytesExtendsTheFile)
{
    // 5 GiB + 7 does not fit in 32 bits; the file grows to offset + 10 with a hole after "head".
    const int64_t offset = (int64_t{5} << 30) + 7;
    WriteFile(Home("t.bin"), "head");
    EXPECT_EQ(Exchange(UploadRequest("path=t.bin&p=" + std::to_string(offset), kBody)).StatusLine(), kOk);
    struct stat info;
    ASSERT_EQ(::stat(Home("t.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, offset + static_cast<int64_t>(kBody.size()));
    const int fd = ::open(Home("t.bin").c_str(), O_RDONLY | O_CLOEXEC);
    char tail[10] = {};
    EXPECT_EQ(::pread(fd, tail, sizeof tail, offset), 10);
    ::close(fd);
    EXPECT_EQ(std::string(tail, 10), kBody);
}

struct LengthRow
{
    const char* name;
    std::string lengthHeader;
    std::string statusLine;
};

TEST_F(Upload, RequestsThatCannotSucceedLeaveTheFileAlone)
{
    // 2147483648 is one more than the length the next test accepts; the 20-digit value does not
    // fit in 64 bits.
    const LengthRow rows[] = {
        {"no Content-Length", "", "HTTP/1.1 411 Length Required"},
        {"longer than one request may be", "Content-Length: 2147483648\r\n",
         "HTTP/1.1 413 Request Entity Too Large"},
        {"far longer", "Content-Length: 99999999999999999999\r\n", "HTTP/1.1 413 Request Entity Too Large"},
    };
    for (const LengthRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        WriteFile(Home("t.bin"), "precious");
        const Reply reply =
            Exchange("POST /pelm/?cmd=upload&path=t.bin HTTP/1.1\r\n" + row.lengthHeader + "\r\n");
        EXPECT_EQ(reply.StatusLine(), row.statusLine);
        EXPECT_TRUE(reply.closed) << "the unread body cannot be stepped over";
        EXPECT_EQ(ReadFile(Home("t.bin")), "precious");
    }
}

TEST_F(Upload, TheLargestLengthIsAccepted)
{
    WriteFile(Home("t.bin"), "precious");
    // The largest accepted length, but only 10 bytes follow; shutting down the write side gives
    // the server end of stream in mid-body.
    const int fd =
        Send("POST /pelm/?cmd=upload&path=t.bin HTTP/1.1\r\nContent-Length: 2147483647\r\n\r\n" + kBody);
    // The client gives up after 10 bytes; the server has taken the request and says it failed.
    ::shutdown(fd, SHUT_WR);
    const Reply reply = ReadReply(fd);
    ::close(fd);
    EXPECT_EQ(reply.StatusLine(), kError);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(ReadFile(Home("t.bin")), kBody) << "the bytes written so far stay";
}

TEST_F(Upload, NewFilesGetMode0666LessTheUmask)
{
    // Expected modes: 022 gives 0644, 027 gives 0640, 0 gives 0666.
    const mode_t masks[] = {022, 027, 0};
    for (const mode_t mask : masks)
    {
        SCOPED_TRACE(mask);
        ::unlink(Home("t.bin").c_str());
        // The umask belongs to the whole process, and the server runs in it, so it applies to the
        // server's open; it is restored before the checks.
        const mode_t saved = ::umask(mask);
        const Reply reply = Exchange(UploadRequest("path=t.bin", kBody));
        ::umask(saved);
        EXPECT_EQ(reply.StatusLine(), kOk);
        struct stat info;
        ASSERT_EQ(::stat(Home("t.bin").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
    }
    // An existing file keeps its mode.
    ASSERT_EQ(::chmod(Home("t.bin").c_str(), 0600), 0);
    EXPECT_EQ(Exchange(UploadRequest("path=t.bin", kBody)).StatusLine(), kOk);
    struct stat info;
    ASSERT_EQ(::stat(Home("t.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(Upload, ConnectionStaysOpenAfterASuccessfulUpload)
{
    // Without Connection: close; the second upload, at p=3 on the same connection, appends to give
    // "abcdef".
    const int fd = Send("POST /pelm/?cmd=upload&path=t.bin HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_EQ(SplitReply(ReadResponse(fd), false).StatusLine(), kOk);
    ASSERT_TRUE(
        SendAll(fd, "POST /pelm/?cmd=upload&path=t.bin&p=3 HTTP/1.1\r\nContent-Length: 3\r\n\r\ndef"));
    EXPECT_EQ(SplitReply(ReadResponse(fd), false).StatusLine(), kOk);
    ::close(fd);
    EXPECT_EQ(ReadFile(Home("t.bin")), "abcdef");
}

TEST_F(Upload, TheBodyOfAFailedUploadIsNeverReadAsARequest)
{
    // The body carries a request head after the first block; the upload fails before reading it.
    const std::string body = std::string(3000, 'x') + "GET /pelm/?cmd=list HTTP/1.1\r\n\r\n";
    // nosuch/ makes the upload fail; the reply must close the connection without a second reply to
    // the GET hidden in the body.
    const Reply reply = Exchange(UploadRequest("path=nosuch/t.bin", body));
    EXPECT_EQ(reply.StatusLine(), kError);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.body.find("HTTP/1.1"), std::string::npos) << "only one reply";
}
} // namespace
