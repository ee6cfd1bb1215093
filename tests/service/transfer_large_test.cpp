// A 1 GiB file through every transfer form, compared by SHA-256 as it streams: nothing of it is
// held in memory on either side. One round trip per form keeps the run short.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transfer_sha256.h"
#include "transfer_test_support.h"

using namespace transfer_test;

namespace
{
// 1 GiB = 1073741824 bytes, read in 1 MiB pieces, so kHalf at 536870912 is exactly 512 pieces in.
constexpr int64_t kSize = int64_t{1} << 30;
constexpr int64_t kHalf = kSize / 2;
constexpr size_t kPiece = 1 << 20;

TEST(TransferSha256, KnownDigestsAndBothImplementationsAgree)
{
    Sha256 hash;
    hash.Update("abc", 3);
    EXPECT_EQ(hash.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // No Update has happened since the last digest, yet a different digest is expected, so
    // HexDigest is expected to start the hash over.
    EXPECT_EQ(hash.HexDigest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    hash.Update(twoBlocks.data(), twoBlocks.size());
    EXPECT_EQ(hash.HexDigest(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

    // Uneven pieces across block borders, with and without the processor's extensions.
    const std::string data = Pattern(0, 100003);
    Sha256 portable;
    portable.useExtensions = false;
    size_t at = 0;
    // Steps run 1, 8, 57, 400, 807, 665, ... and always stay between 1 and 997, so pieces start
    // and end at uneven places across the 64-byte blocks.
    for (size_t step = 1; at < data.size(); step = step * 7 % 997 + 1)
    {
        // The last piece is cut to what is left of the 100003 bytes.
        const size_t n = std::min(step, data.size() - at);
        hash.Update(data.data() + at, n);
        portable.Update(data.data() + at, n);
        at += n;
    }
    // hash was started over by its previous digest, so both objects have taken exactly the same
    // 100003 bytes.
    EXPECT_EQ(hash.HexDigest(), portable.HexDigest());
}

class LargeTransfer : public ServerFixture
{
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        // Offsets handed to MakeSparseFile; three of them lie at or around kHalf, where the ranged
        // download starts.
        std::initializer_list<int64_t> markers = {
            1,     int64_t{64} << 20, (int64_t{300} << 20) + 4099, kHalf - 5,
            kHalf, kHalf + 8191,      (int64_t{900} << 20) + 17};
        MakeSparseFile(Home("big.bin"), kSize, markers);
        // Both expected digests are taken once from the file on disk, before any transfer runs.
        HashFile(Home("big.bin"), &m_whole, &m_secondHalf);
    }

    // The SHA-256 of a file, and of its part from kHalf on, read in pieces.
    static void HashFile(const std::string& path, std::string* whole, std::string* secondHalf)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<char> piece(kPiece);
        Sha256 all;
        Sha256 half;
        int64_t at = 0;
        ssize_t n;
        while ((n = ::pread(fd, piece.data(), piece.size(), at)) > 0)
        {
            all.Update(piece.data(), static_cast<size_t>(n));
            // A piece joins the second-half hash only if it starts at or after kHalf; since kHalf
            // is a whole number of pieces, full reads put one piece start exactly on it.
            if (secondHalf != nullptr && at >= kHalf)
                half.Update(piece.data(), static_cast<size_t>(n));
            at += n;
        }
        ::close(fd);
        // A short total means the file is not the size that every later check expects.
        EXPECT_EQ(at, kSize);
        *whole = all.HexDigest();
        if (secondHalf != nullptr)
            *secondHalf = half.HexDigest();
    }

    // Sends request and hashes the reply's body as it arrives. The reply must carry status and
    // a body of length bytes, and the connection must close after it.
    std::string Download(const std::string& request, const std::string& statusLine, int64_t length)
    {
        const int fd = Send(request);
        // received counts only what follows the head, so ReadHead must leave the body's bytes in
        // the socket for the loop.
        const Reply head = SplitReply(ReadHead(fd), false);
        EXPECT_EQ(head.StatusLine(), statusLine);
        EXPECT_EQ(head.Header("Content-Length"), std::to_string(length));
        Sha256 hash;
        std::vector<char> piece(kPiece);
        int64_t received = 0;
        for (;;)
        {
            // A 20-second wait before each read turns a stalled transfer into a failure instead of
            // a hang.
            if (!Readable(fd, 20000))
            {
                ADD_FAILURE() << "stalled after " << received << " bytes";
                break;
            }
            const ssize_t n = ::recv(fd, piece.data(), piece.size(), 0);
            // 0 means the server closed the connection, which must happen right after length
            // bytes.
            if (n <= 0)
                break;
            hash.Update(piece.data(), static_cast<size_t>(n));
            received += n;
        }
        ::close(fd);
        EXPECT_EQ(received, length);
        return hash.HexDigest();
    }

    std::string m_whole;
    std::string m_secondHalf;
};

TEST_F(LargeTransfer, OneGibibyteInEveryFormArrivesByteIdentical)
{
    {
        SCOPED_TRACE("download command");
        EXPECT_EQ(Download("GET /pelm/?cmd=download&path=big.bin HTTP/1.1\r\nConnection: close\r\n\r\n",
                           "HTTP/1.1 200 OK", kSize),
                  m_whole);
    }
    {
        SCOPED_TRACE("plain form");
        // No Connection: close here, yet Download reads until the peer closes, so the plain form
        // is expected to end its connection after the body.
        EXPECT_EQ(Download("GET /pelm/home/big.bin HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", kSize), m_whole);
    }
    {
        SCOPED_TRACE("plain form, second half by Range");
        EXPECT_EQ(
            Download("GET /pelm/home/big.bin HTTP/1.1\r\nRange: bytes=" + std::to_string(kHalf) + "-\r\n\r\n",
                     "HTTP/1.1 206 Partial Content", kSize - kHalf),
            m_secondHalf);
    }
    {
        SCOPED_TRACE("upload");
        const int fd =
            Send("POST /pelm/?cmd=upload&path=copy.bin HTTP/1.1\r\nContent-Length: " + std::to_string(kSize) +
                 "\r\nConnection: close\r\n\r\n");
        const int source = ::open(Home("big.bin").c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> piece(kPiece);
        int64_t sent = 0;
        // The body is streamed from the file in pieces, so the 1 GiB is never held whole.
        while (sent < kSize)
        {
            const ssize_t n = ::pread(source, piece.data(), piece.size(), sent);
            ASSERT_GT(n, 0);
            ASSERT_TRUE(SendBytes(fd, piece.data(), static_cast<size_t>(n)));
            sent += n;
        }
        ::close(source);
        // Up to 60 seconds for the reply, which is read only after the whole body has been sent.
        const Reply reply = ReadReply(fd, 60000);
        ::close(fd);
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 200 OK");
        std::string copy;
        HashFile(Home("copy.bin"), &copy, nullptr);
        EXPECT_EQ(copy, m_whole);
    }
}
} // namespace
