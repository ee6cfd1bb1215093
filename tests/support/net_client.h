#pragma once

// Raw-byte loopback clients and a temporary folder for end-to-end tests.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace pelmtest
{
// A temporary folder removed with its content at the end of the test.
struct TempDir
{
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pelm-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

// Connects to 127.0.0.1:port; -1 on failure.
inline int Connect(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool SendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// True when fd has something to read (data or end of stream) within timeoutMs.
inline bool Readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

// Reads until the peer closes or timeoutMs passes without a byte. closed tells which.
inline std::string ReadUntilClosed(int fd, bool* closed = nullptr, int timeoutMs = 10000)
{
    std::string out;
    char buffer[65536];
    for (;;)
    {
        if (!Readable(fd, timeoutMs))
        {
            if (closed != nullptr)
                *closed = false;
            return out;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
        {
            if (closed != nullptr)
                *closed = true;
            return out;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

// One request on a connection of its own; what the server sent until it closed.
inline std::string Exchange(uint16_t port, const std::string& request, bool* closed = nullptr)
{
    const int fd = Connect(port);
    EXPECT_GE(fd, 0) << "connect to port " << port;
    if (fd < 0)
        return {};
    SendAll(fd, request);
    std::string reply = ReadUntilClosed(fd, closed);
    close(fd);
    return reply;
}

// Reads one response whose head carries Content-Length (or none: head only). Empty on timeout.
inline std::string ReadResponse(int fd, int timeoutMs = 10000)
{
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos)
    {
        if (!Readable(fd, timeoutMs) || recv(fd, &c, 1, 0) != 1)
            return out;
        out.push_back(c);
    }
    size_t length = 0;
    const size_t at = out.find("Content-Length: ");
    if (at != std::string::npos)
        length = std::strtoull(out.c_str() + at + 16, nullptr, 10);
    const size_t want = out.size() + length;
    char buffer[65536];
    while (out.size() < want)
    {
        if (!Readable(fd, timeoutMs))
            return out;
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, want - out.size()), 0);
        if (n <= 0)
            return out;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

inline int CountOpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd"))
    {
        while (readdir(dir) != nullptr)
            ++count;
        closedir(dir);
    }
    return count;
}
} // namespace pelmtest
