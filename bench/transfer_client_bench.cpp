// Loopback client for bench/transfer_vs_nginx.sh: times one download, one upload, or a run of
// small range requests against any HTTP server, one connection per request, so that pelm-serve
// and nginx are measured by the same client. Prints one line: the figure and what it counts.
//
//   transfer_client_bench get PORT TARGET EXPECTED_BYTES
//   transfer_client_bench put PORT METHOD TARGET FILE
//   transfer_client_bench ranges PORT TARGET FILE COUNT PIECE
//
// get prints MB/s of the body; put prints MB/s of the body sent until the reply arrived; ranges
// asks COUNT times for PIECE bytes at a random offset of FILE (the server's copy of it) with a
// "Range" header (or, for a TARGET of pelm's "download" command, with "p" and "s"), checks every
// body against FILE, and prints the total milliseconds.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
int ConnectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

void SendText(int fd, const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size())
    {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
        {
            std::perror("send");
            std::exit(1);
        }
        sent += static_cast<size_t>(n);
    }
}

// Reads the whole reply until the server closes; returns the head and fills body (when given)
// or counts the body bytes.
std::string ReadReply(int fd, std::vector<char>& buffer, std::string* body, int64_t& bodyBytes)
{
    std::string head;
    bodyBytes = 0;
    for (;;)
    {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        size_t used = 0;
        if (head.find("\r\n\r\n") == std::string::npos)
        {
            const size_t before = head.size();
            head.append(buffer.data(), static_cast<size_t>(n));
            const size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            used = end + 4 - before;
            head.resize(end + 4);
        }
        bodyBytes += n - static_cast<ssize_t>(used);
        if (body != nullptr)
            body->append(buffer.data() + used, static_cast<size_t>(n) - used);
    }
    return head;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Get(int port, const std::string& target, int64_t expected)
{
    std::vector<char> buffer(1 << 20);
    const auto start = std::chrono::steady_clock::now();
    const int fd = ConnectTo(port);
    SendText(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    int64_t bytes = 0;
    const std::string head = ReadReply(fd, buffer, nullptr, bytes);
    const double seconds = Seconds(start);
    close(fd);
    if (bytes != expected)
    {
        std::fprintf(stderr, "got %lld bytes, expected %lld: %s\n", static_cast<long long>(bytes),
                     static_cast<long long>(expected), head.c_str());
        return 1;
    }
    std::printf("%.1f MB/s\n", static_cast<double>(bytes) / seconds / 1e6);
    return 0;
}

int Put(int port, const std::string& method, const std::string& target, const char* path)
{
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (file < 0 || fstat(file, &info) != 0)
    {
        std::perror(path);
        return 1;
    }
    std::vector<char> buffer(1 << 16);
    const auto start = std::chrono::steady_clock::now();
    const int fd = ConnectTo(port);
    SendText(fd, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                     std::to_string(info.st_size) + "\r\nConnection: close\r\n\r\n");
    off_t offset = 0;
    while (offset < info.st_size)
    {
        if (sendfile(fd, file, &offset, static_cast<size_t>(info.st_size - offset)) <= 0)
        {
            std::perror("sendfile");
            return 1;
        }
    }
    int64_t bytes = 0;
    const std::string head = ReadReply(fd, buffer, nullptr, bytes);
    const double seconds = Seconds(start);
    close(fd);
    close(file);
    if (head.compare(0, 12, "HTTP/1.1 200") != 0 && head.compare(0, 12, "HTTP/1.1 201") != 0 &&
        head.compare(0, 12, "HTTP/1.1 204") != 0)
    {
        std::fprintf(stderr, "upload failed: %s\n", head.c_str());
        return 1;
    }
    std::printf("%.1f MB/s\n", static_cast<double>(info.st_size) / seconds / 1e6);
    return 0;
}

int Ranges(int port, const std::string& target, const char* path, int count, int64_t piece)
{
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (file < 0 || fstat(file, &info) != 0 || info.st_size < piece)
    {
        std::perror(path);
        return 1;
    }
    std::mt19937_64 random(12345);
    std::uniform_int_distribution<int64_t> offsets(0, info.st_size - piece);
    std::vector<char> buffer(1 << 16);
    std::string expected(static_cast<size_t>(piece), '\0');
    std::string body;
    const bool api = target.find("cmd=download") != std::string::npos;
    double seconds = 0;
    for (int i = 0; i < count; ++i)
    {
        const int64_t first = offsets(random);
        // The "download" command takes the piece as parameters and answers 200; anything else
        // gets a "Range" header and must answer 206.
        const std::string request =
            api ? "GET " + target + "&p=" + std::to_string(first) + "&s=" + std::to_string(piece) +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                : "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + std::to_string(first) +
                      "-" + std::to_string(first + piece - 1) + "\r\nConnection: close\r\n\r\n";
        body.clear();
        int64_t bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        const int fd = ConnectTo(port);
        SendText(fd, request);
        const std::string head = ReadReply(fd, buffer, &body, bytes);
        close(fd);
        seconds += Seconds(start);
        if (pread(file, expected.data(), expected.size(), first) != piece || body != expected ||
            head.compare(0, 12, api ? "HTTP/1.1 200" : "HTTP/1.1 206") != 0)
        {
            std::fprintf(stderr, "range %lld: wrong reply: %s\n", static_cast<long long>(first),
                         head.c_str());
            return 1;
        }
    }
    close(file);
    std::printf("%.0f ms\n", seconds * 1000);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "get" && argc == 5)
        return Get(std::atoi(argv[2]), argv[3], std::atoll(argv[4]));
    if (mode == "put" && argc == 6)
        return Put(std::atoi(argv[2]), argv[3], argv[4], argv[5]);
    if (mode == "ranges" && argc == 7)
        return Ranges(std::atoi(argv[2]), argv[3], argv[4], std::atoi(argv[5]), std::atoll(argv[6]));
    std::fprintf(stderr, "usage: transfer_client_bench get PORT TARGET EXPECTED_BYTES\n"
                         "       transfer_client_bench put PORT METHOD TARGET FILE\n"
                         "       transfer_client_bench ranges PORT TARGET FILE COUNT PIECE\n");
    return 2;
}
