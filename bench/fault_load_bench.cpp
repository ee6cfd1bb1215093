// Fault and load client for a running server on loopback: many connections in a row, malformed
// heads, clients that leave in every phase, and one slow client. Bounded in count and time; it
// stops by itself. Prints one line per phase and exits non-zero when the server stopped answering.
//
//   fault_load_bench PORT [CONNECTIONS] [MALFORMED]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace
{
uint16_t g_port = 3888;

int Connect()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(g_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes)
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

// Reads until the server closes; false when it stays silent for timeoutMs.
bool DrainUntilClosed(int fd, std::string* head, int timeoutMs)
{
    char buffer[65536];
    for (;;)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
        if (head != nullptr && head->size() < 64)
            head->append(buffer, static_cast<size_t>(n));
    }
}

// One complete request on its own connection; true when the status line starts with expected.
bool Request(const std::string& request, const char* expected)
{
    const int fd = Connect();
    if (fd < 0)
        return false;
    std::string head;
    const bool ok =
        SendAll(fd, request) && DrainUntilClosed(fd, &head, 10000) && head.rfind(expected, 0) == 0;
    close(fd);
    return ok;
}

const std::string kList = "GET /pelm/?cmd=list HTTP/1.1\r\nConnection: close\r\n\r\n";

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int ConnectionsInARow(int count)
{
    const auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (int i = 0; i < count; ++i)
        failed += Request(kList, "HTTP/1.1 200") ? 0 : 1;
    std::printf("connections in a row: %d, failed %d, %.0f per second\n", count, failed,
                count / Seconds(start));
    return failed;
}

// Heads that break a rule somewhere: every one must be answered with a status page or a closed
// connection, and quickly (the client half-closes after sending, so nothing waits for more).
int MalformedHeads(int count)
{
    std::mt19937 random(12345);
    const std::string pieces[] = {"GET ",
                                  "POST ",
                                  "PUT ",
                                  "/pelm/",
                                  "?cmd=list",
                                  "%00",
                                  "%",
                                  " HTTP/1.1",
                                  " HTTP/9.9",
                                  "\r\n",
                                  "\n",
                                  "\r",
                                  "\t",
                                  "\x7f",
                                  "\x80\xff",
                                  "Content-Length: ",
                                  "-1",
                                  "99999999999999999999999",
                                  "Range: bytes=",
                                  "Connection: close",
                                  ":",
                                  "\r\n\r\n",
                                  std::string(5000, 'a'),
                                  std::string(1, '\0')};
    const auto start = std::chrono::steady_clock::now();
    int stuck = 0;
    for (int i = 0; i < count; ++i)
    {
        std::string head;
        const int parts = 1 + static_cast<int>(random() % 8);
        for (int k = 0; k < parts; ++k)
            head += pieces[random() % std::size(pieces)];
        const int fd = Connect();
        if (fd < 0)
        {
            ++stuck;
            continue;
        }
        SendAll(fd, head);
        shutdown(fd, SHUT_WR);
        stuck += DrainUntilClosed(fd, nullptr, 10000) ? 0 : 1;
        close(fd);
    }
    std::printf("malformed heads: %d, unanswered %d, %.1f s\n", count, stuck, Seconds(start));
    return stuck;
}

// Clients that leave in the middle of each phase; the server must serve the next one each time.
int LeaveInEveryPhase(int rounds)
{
    const std::string phases[] = {
        "GET /pelm/?cmd=li", // mid-head
        "POST /pelm/?cmd=upload&path=fault-upload.bin HTTP/1.1\r\nContent-Length: "
        "1000000\r\n\r\nabc",                                    // mid-body
        "GET /pelm/?cmd=download&path=big.bin HTTP/1.1\r\n\r\n", // mid-download
        "GET /pelm/home/big.bin HTTP/1.1\r\n\r\n",               // mid-transfer
    };
    int failed = 0;
    for (int round = 0; round < rounds; ++round)
    {
        for (const std::string& phase : phases)
        {
            const int fd = Connect();
            if (fd < 0)
            {
                ++failed;
                continue;
            }
            SendAll(fd, phase);
            char some[4096];
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 200) > 0)
                (void)recv(fd, some, sizeof some, 0);
            close(fd);
            failed += Request(kList, "HTTP/1.1 200") ? 0 : 1;
        }
    }
    std::printf("clients leaving mid-head, mid-body, mid-download, mid-transfer: %d rounds, failed %d\n",
                rounds, failed);
    return failed;
}

// A client that sends one byte per second holds the server for at most the idle limit; the
// client queued behind it is served after it.
int SlowClient()
{
    const int slow = Connect();
    if (slow < 0)
        return 1;
    const auto start = std::chrono::steady_clock::now();
    const int next = Connect();
    SendAll(next, kList);
    bool cut = false;
    const std::string request = "GET /pelm/?cmd=list&path=" + std::string(60, 'x') + " HTTP/1.1\r\n\r\n";
    for (char c : request)
    {
        if (!SendAll(slow, std::string(1, c)))
        {
            cut = true;
            break;
        }
        pollfd p{slow, POLLIN, 0};
        if (poll(&p, 1, 1000) > 0)
        {
            cut = true;
            break;
        }
    }
    const double held = Seconds(start);
    std::string head;
    const bool served = DrainUntilClosed(next, &head, 40000) && head.rfind("HTTP/1.1 200", 0) == 0;
    std::printf("slow client: cut off %s after %.1f s, next client served %s\n", cut ? "yes" : "no", held,
                served ? "yes" : "no");
    close(slow);
    close(next);
    return (cut && served && held < 35) ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: fault_load_bench PORT [CONNECTIONS] [MALFORMED]\n");
        return 2;
    }
    g_port = static_cast<uint16_t>(std::atoi(argv[1]));
    const int connections = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int malformed = argc > 3 ? std::atoi(argv[3]) : 2000;
    int failures = 0;
    failures += ConnectionsInARow(connections);
    failures += MalformedHeads(malformed);
    failures += LeaveInEveryPhase(20);
    failures += SlowClient();
    failures += Request(kList, "HTTP/1.1 200") ? 0 : 1;
    std::printf("final list: %s\n", failures == 0 ? "answered, no failures" : "FAILURES");
    return failures == 0 ? 0 : 1;
}
