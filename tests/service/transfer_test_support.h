#pragma once

// End-to-end fixture for downloads and uploads: the real server on a free loopback port, sharing
// a temporary folder, spoken to in raw bytes.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "http/server.h"
#include "platform/headless_notify.h"
#include "support/net_client.h"
#include "support/notify_loop.h"

namespace transfer_test
{
using namespace pelmtest;

inline int CountThreads()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (const dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// The thread count once it has come down to expected: the kernel drops a joined thread's entry
// a moment after the join returns. Gives up after a few seconds and returns the count then.
inline int ThreadsSettledAt(int expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int count = CountThreads();
    while (count != expected && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::yield();
        count = CountThreads();
    }
    return count;
}

// The bytes of the small test files: position i holds a value that differs from its neighbours,
// so a piece from the wrong offset never compares equal.
inline char PatternByte(int64_t i)
{
    return static_cast<char>((i * 31 + 7) ^ (i >> 8));
}

inline std::string Pattern(int64_t from, int64_t length)
{
    std::string bytes;
    bytes.reserve(static_cast<size_t>(length));
    for (int64_t i = 0; i < length; ++i)
        bytes.push_back(PatternByte(from + i));
    return bytes;
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

inline std::string ReadFile(const std::string& path)
{
    std::string content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return content;
}

// A file of size bytes that takes almost no disk: a hole, with pieces of the pattern written at
// each marker offset (and at the very end), so that bytes from a wrong offset change its hash.
inline void MakeSparseFile(const std::string& path, int64_t size, std::initializer_list<int64_t> markers = {})
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, size), 0);
    auto mark = [&](int64_t at)
    {
        const int64_t length = size - at < 4096 ? size - at : 4096;
        const std::string piece = Pattern(at, length);
        ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), at), static_cast<ssize_t>(piece.size()));
    };
    for (int64_t at : markers)
        mark(at);
    if (size > 0)
        mark(size > 4096 ? size - 4096 : 0);
    ::close(fd);
}

// One HTTP reply: the head as sent and what followed it.
struct Reply
{
    std::string head;
    std::string body;
    bool closed = false; // the server closed the connection after it

    std::string StatusLine() const { return head.substr(0, head.find("\r\n")); }
    // The value of a header line, or "<absent>".
    std::string Header(const std::string& name) const
    {
        const size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return "<absent>";
        const size_t start = at + name.size() + 4;
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

inline Reply SplitReply(const std::string& bytes, bool closed)
{
    Reply reply;
    const size_t end = bytes.find("\r\n\r\n");
    reply.head = end == std::string::npos ? bytes : bytes.substr(0, end + 4);
    reply.body = end == std::string::npos ? "" : bytes.substr(end + 4);
    reply.closed = closed;
    return reply;
}

inline bool SendBytes(int fd, const char* bytes, size_t length)
{
    while (length > 0)
    {
        const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Everything until the server closes the connection (or timeoutMs pass without a byte).
inline Reply ReadReply(int fd, int timeoutMs = 10000)
{
    bool closed = false;
    const std::string bytes = ReadUntilClosed(fd, &closed, timeoutMs);
    return SplitReply(bytes, closed);
}

// Reads a reply head byte by byte, so nothing of the body is taken with it. Empty on time-out.
inline std::string ReadHead(int fd, int timeoutMs = 10000)
{
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos)
    {
        if (!Readable(fd, timeoutMs) || ::recv(fd, &c, 1, 0) != 1)
            return head;
        head.push_back(c);
    }
    return head;
}

// Reads and drops everything until the peer closes; the count of bytes, or -1 when nothing
// arrived for timeoutMs.
inline int64_t DrainUntilClosed(int fd, int timeoutMs = 20000)
{
    int64_t total = 0;
    static thread_local char buffer[1 << 16];
    for (;;)
    {
        if (!Readable(fd, timeoutMs))
            return -1;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return total;
        total += n;
    }
}

// Answers the server's question for the home folder.
class ServerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.port = 0;
        ASSERT_TRUE(server.Start(&notify));
        uint32_t address = 0;
        ASSERT_TRUE(server.GetBoundAddress(address, port));
    }

    // Stops the server and starts it again on the same port with another idle limit.
    void Restart(int idleLimitMs)
    {
        server.Stop();
        server.idleLimitMs = idleLimitMs;
        server.port = port;
        ASSERT_TRUE(server.Start(&notify));
    }

    std::string Home(const std::string& name) const { return (home.path / name).string(); }

    // Connects and sends request; -1 when that fails.
    int Send(const std::string& request) const
    {
        const int fd = Connect(port);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
        {
            EXPECT_TRUE(SendAll(fd, request));
        }
        return fd;
    }

    // Sends request on a new connection and takes everything until the server closes it.
    Reply Exchange(const std::string& request) const
    {
        const int fd = Send(request);
        const Reply reply = ReadReply(fd);
        ::close(fd);
        return reply;
    }

    static std::string Get(const std::string& target, const std::string& headers = "")
    {
        return "GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n";
    }

    TempDir home;
    IDvHeadlessNotifyTarget notify{[this](intptr_t code, intptr_t param) -> intptr_t
                                   {
                                       if (code != PANEL_GET_HOME_FOLDER)
                                           return 1;
                                       const std::string path = home.path.string();
                                       reinterpret_cast<IDvString_W*>(param)->AssignFromUtf8(
                                           path.data(), static_cast<int32_t>(path.size()));
                                       return 1;
                                   }};
    NotifyLoop loop{notify};
    IDvHttpServer server;
    uint16_t port = 0;
};
} // namespace transfer_test
