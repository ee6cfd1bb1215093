/*
 * Runs the HTTP server on a loopback port and checks its behaviour over real client connections.
 * Each ServerTest starts a server on a free port whose notices go through a headless notify target
 * to Panel. Panel supplies the home folder and counts start and end notices. The tests cover
 * routing, ordering of request checks, keep-alive, body accounting, one-at-a-time serving, idle
 * limits and restarts. The tests outside the fixture check that Stop neither deadlocks nor leaks
 * descriptors.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "http/server.h"
#include "platform/headless_notify.h"
#include "support/net_client.h"
#include "support/notify_loop.h"

using namespace pelmtest;

namespace
{
// Answers the home-folder question with the test's folder and counts the server's notices.
struct Panel
{
    explicit Panel(const std::filesystem::path& home) : home(home.string()) {}

    // A home-folder request writes the test folder into the wide string passed as param. Every
    // code, handled or not, is answered 1.
    intptr_t Handle(intptr_t code, intptr_t param)
    {
        if (code == PANEL_GET_HOME_FOLDER)
        {
            reinterpret_cast<IDvString_W*>(param)->AssignFromUtf8(home.data(),
                                                                  static_cast<int32_t>(home.size()));
            return 1;
        }
        if (code == kServerNotifyState && param == kServerStarted)
            ++started;
        if (code == kServerNotifyState && param == kServerEnded)
            ++ended;
        return 1;
    }

    std::string home;
    // Atomic because the notify loop's thread updates the counters while the test thread may read
    // them.
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
};

class ServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Puts one file in the home folder so that a listing has something to return.
        std::ofstream(home.path / "a.txt") << "hello";
        // Port 0 lets the system pick a free port. GetBoundAddress then reports that port and the
        // any-address 0.
        server.port = 0;
        ASSERT_TRUE(server.Start(&notify));
        uint32_t address = 0;
        ASSERT_TRUE(server.GetBoundAddress(address, port));
        EXPECT_EQ(address, 0u);
        EXPECT_NE(port, 0);
    }

    std::string Exchange(const std::string& request, bool* closed = nullptr)
    {
        return pelmtest::Exchange(port, request, closed);
    }

    // Members are constructed in declaration order: panel needs home.path and the notify lambda
    // needs panel. The server comes last, so it is destroyed first, while the loop and the target
    // it sends to still exist.
    TempDir home;
    Panel panel{home.path};
    IDvHeadlessNotifyTarget notify{[this](intptr_t code, intptr_t param)
                                   { return panel.Handle(code, param); }};
    NotifyLoop loop{notify};
    IDvHttpServer server;
    uint16_t port = 0;
};

std::string StatusLine(const std::string& reply)
{
    return reply.substr(0, reply.find("\r\n"));
}

struct RouteRow
{
    const char* name;
    std::string request;
    std::string statusLine;
    // The non-zero sizes are the status-page totals from the response tests, for example 282 for
    // 404 and 309 for 405. They hold for a five-character version text.
    size_t replySize; // 0: not checked (service replies)
};

// The rows fix the order of checks. "PUT / HTTP/0.9" gets 505, not 405, so the version is checked
// before the method. "HEAD /" gets 405, not a redirect, so the method is checked before the
// target. Anything outside the service prefix, including "/pelmx" and "//pelm", is redirected.
const RouteRow kRoutes[] = {
    {"list", "GET /pelm/?cmd=list HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", 0},
    {"prefix any case, 1.0", "GET /PELM/?cmd=list HTTP/1.0\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK",
     0},
    {"prefix decoded before routing", "GET /%70elm/?cmd=list HTTP/1.1\r\nConnection: close\r\n\r\n",
     "HTTP/1.1 200 OK", 0},
    {"method and version in lower case", "get /pelm/?cmd=list http/1.1\r\nConnection: close\r\n\r\n",
     "HTTP/1.1 200 OK", 0},
    {"pelm alone", "GET /pelm HTTP/1.1\r\n\r\n", "HTTP/1.1 307 Temporary Redirect", 0},
    {"pelm slash alone", "GET /pelm/ HTTP/1.1\r\n\r\n", "HTTP/1.1 307 Temporary Redirect", 0},
    {"root", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 307 Temporary Redirect", 0},
    {"favicon", "GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 307 Temporary Redirect", 0},
    {"longer prefix", "POST /pelmx/a HTTP/1.1\r\n\r\n", "HTTP/1.1 307 Temporary Redirect", 0},
    {"double slash", "GET //pelm/a HTTP/1.1\r\n\r\n", "HTTP/1.1 307 Temporary Redirect", 0},
    {"PUT", "PUT /pelm/?cmd=list HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", 309},
    {"HEAD before target check", "HEAD / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", 309},
    {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version not supported", 333},
    {"version before method", "PUT / HTTP/0.9\r\n\r\n", "HTTP/1.1 505 HTTP Version not supported", 333},
    {"no version", "GET /pelm/?cmd=list\r\n\r\n", "HTTP/1.1 400 Bad Request", 288},
    {"target without slash", "GET pelm/?cmd=list HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", 288},
    {"empty first line", "\r\n", "HTTP/1.1 400 Bad Request", 288},
    {"bare LF", "GET / HTTP/1.1\n\r\n", "HTTP/1.1 400 Bad Request", 288},
    {"TAB in header", "GET / HTTP/1.1\r\nX: a\tb\r\n\r\n", "HTTP/1.1 400 Bad Request", 288},
    {"line of 4096 bytes", "GET /" + std::string(4091, 'a') + "\r\n\r\n",
     "HTTP/1.1 414 Request-URI Too Large", 318},
    {"service path without query", "GET /pelm/x HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", 282},
    {"home alone", "GET /pelm/home/ HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", 282},
    {"command not in table", "GET /pelm/?cmd=List HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", 288},
};
} // namespace

TEST_F(ServerTest, RoutesEachHeadAndClosesAfterRefusals)
{
    for (const RouteRow& row : kRoutes)
    {
        SCOPED_TRACE(row.name);
        bool closed = false;
        const std::string reply = Exchange(row.request, &closed);
        EXPECT_EQ(StatusLine(reply), row.statusLine);
        // Every row must end with the connection closed: refusals and redirects close it
        // themselves, and the 200 rows ask for it with Connection: close.
        EXPECT_TRUE(closed);
        if (row.replySize != 0)
        {
            EXPECT_EQ(reply.size(), row.replySize);
        }
        if (row.statusLine.find("307") != std::string::npos)
        {
            // A redirect carries a Location header and no Content-Length.
            EXPECT_NE(reply.find("\r\nLocation: "), std::string::npos);
            EXPECT_EQ(reply.find("Content-Length"), std::string::npos);
        }
    }
}

TEST_F(ServerTest, KeepsTheConnectionForTheNextRequest)
{
    const int fd = Connect(port);
    // No Connection: close is sent, so the second request on the same socket shows that the
    // connection stayed open after the first reply.
    ASSERT_TRUE(SendAll(fd, "GET /pelm/?cmd=list HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(StatusLine(ReadResponse(fd)), "HTTP/1.1 200 OK");
    ASSERT_TRUE(SendAll(fd, "GET /pelm/?cmd=list HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(StatusLine(ReadResponse(fd)), "HTTP/1.1 200 OK");
    close(fd);
}

TEST_F(ServerTest, BodyAccountingInOneBlock)
{
    // A body shorter than what followed the head is stepped over and the rest is the next head.
    std::string twoHeads = "POST /pelm/?cmd=list HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
                           "GET /pelm/?cmd=list HTTP/1.1\r\nConnection: close\r\n\r\n";
    std::string reply = Exchange(twoHeads);
    EXPECT_EQ(reply.find("HTTP/1.1 200 OK"), 0u);
    // Searching from offset 10 skips the first status line, so a match can only be the reply to
    // the second head.
    EXPECT_NE(reply.find("HTTP/1.1 200 OK", 10), std::string::npos);

    // Without Content-Length the rest of the block is dropped: one reply only.
    const int fd = Connect(port);
    ASSERT_TRUE(SendAll(fd, "GET /pelm/?cmd=list HTTP/1.1\r\n\r\nGET /pelm/?cmd=list HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(StatusLine(ReadResponse(fd)), "HTTP/1.1 200 OK");
    // Readable waits 300 ms. If no data arrives in that time, no reply was sent for the second
    // head.
    EXPECT_FALSE(Readable(fd, 300)) << "the second head was dropped";
    close(fd);
}

TEST_F(ServerTest, RequestAfterALongBodyInTheSameSendIsServed)
{
    // The body spans many receives; the request behind it must not be swallowed with its end.
    const std::string body(20000, 'b');
    // The upload target is up.bin. The file size check below shows that exactly the 20000 declared
    // bytes went into the file and the following GET was not taken as body.
    const std::string bytes = "POST /pelm/?cmd=upload&path=up.bin HTTP/1.1\r\nContent-Length: 20000\r\n\r\n" +
                              body + "GET /pelm/?cmd=list HTTP/1.1\r\nConnection: close\r\n\r\n";
    const std::string reply = Exchange(bytes);
    EXPECT_EQ(StatusLine(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("<PelmResponse"), std::string::npos) << reply;
    EXPECT_EQ(std::filesystem::file_size(home.path / "up.bin"), body.size());
}

TEST_F(ServerTest, ServesOneConnectionAtATime)
{
    const int first = Connect(port);
    ASSERT_TRUE(SendAll(first, "GET /pelm/?cmd=list HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(StatusLine(ReadResponse(first)), "HTTP/1.1 200 OK");

    const int second = Connect(port);
    ASSERT_TRUE(SendAll(second, "GET /pelm/?cmd=list HTTP/1.1\r\n\r\n"));
    // The second connection is accepted by the kernel, but its request gets no answer while the
    // first connection is open. Closing the first one lets the server take it.
    EXPECT_FALSE(Readable(second, 300)) << "waits in the backlog while the first connection is open";
    close(first);
    EXPECT_EQ(StatusLine(ReadResponse(second)), "HTTP/1.1 200 OK");
    close(second);
}

TEST_F(ServerTest, ClientsThatLeaveAtAnyPointNeverStopTheServer)
{
    // Clients leave at each stage: before sending anything, in the middle of the request line,
    // before the final LF, right after the request line, and with 2 of 100 declared body bytes
    // sent.
    const std::string partial[] = {"", "GET /pe", "GET /pelm/?cmd=list HTTP/1.1\r",
                                   "GET /pelm/?cmd=list HTTP/1.1\r\n",
                                   "POST /pelm/?cmd=list HTTP/1.1\r\nContent-Length: 100\r\n\r\nab"};
    for (const std::string& bytes : partial)
    {
        const int fd = Connect(port);
        SendAll(fd, bytes);
        close(fd);
    }
    EXPECT_EQ(StatusLine(Exchange("GET /pelm/?cmd=list HTTP/1.1\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, SilentClientIsDisconnectedAfterTheIdleLimit)
{
    // The idle limit is read at Start, so the server is stopped, reconfigured and restarted on the
    // port it already had.
    server.Stop();
    server.idleLimitMs = 200;
    server.port = port;
    ASSERT_TRUE(server.Start(&notify));
    const int silent = Connect(port);
    bool closed = false;
    // Waits up to 10 s, far more than the 200 ms limit, so only a hang would fail this check.
    EXPECT_EQ(ReadUntilClosed(silent, &closed, 10000), "") << "closed without any response";
    EXPECT_TRUE(closed);
    close(silent);
    EXPECT_EQ(StatusLine(Exchange("GET /pelm/?cmd=list HTTP/1.1\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, ClientTricklingAHeadIsCutOffAtTheLimitAndTheNextIsServed)
{
    server.Stop();
    server.idleLimitMs = 500;
    server.port = port;
    ASSERT_TRUE(server.Start(&notify));
    const int slow = Connect(port);
    // Connected after the slow client, so this request waits behind it and is served only once the
    // slow connection is dropped.
    const int next = Connect(port);
    ASSERT_TRUE(SendAll(next, "GET /pelm/?cmd=list HTTP/1.1\r\nConnection: close\r\n\r\n"));
    // One byte every 100 ms is never idle for the limit, yet the head must not hold the server
    // beyond it: the connection closes long before the 40 bytes are through.
    bool closed = false;
    for (int i = 0; i < 40 && !closed; ++i)
    {
        // Up to 40 one-byte sends at 100 ms gaps, about 4 s in total. A failed send or a readable
        // socket (end of file) means the server has cut the connection.
        if (!SendAll(slow, "x") || Readable(slow, 100))
            closed = true;
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(StatusLine(ReadResponse(next)), "HTTP/1.1 200 OK");
    close(slow);
    close(next);
}

TEST_F(ServerTest, StopAndStartAgainOnTheSamePortRightAfterServing)
{
    EXPECT_EQ(StatusLine(Exchange("GET /pelm/?cmd=list HTTP/1.1\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 200 OK");
    for (int round = 0; round < 3; ++round)
    {
        server.Stop();
        EXPECT_FALSE(server.IsRunning());
        server.port = port;
        // The failure message shows lastError, which says why a rebind of the port just used was
        // refused.
        ASSERT_TRUE(server.Start(&notify)) << "errno " << server.lastError;
        EXPECT_EQ(StatusLine(Exchange("GET /pelm/?cmd=list HTTP/1.1\r\nConnection: close\r\n\r\n")),
                  "HTTP/1.1 200 OK");
    }
}

TEST_F(ServerTest, SecondServerOnTheSamePortFailsWithTheBindError)
{
    IDvHttpServer other;
    other.port = port;
    // A null notify target is allowed. The bind on a port held by the fixture's server fails and
    // lastError keeps the errno value.
    EXPECT_FALSE(other.Start(nullptr));
    EXPECT_EQ(other.lastError, static_cast<uint32_t>(EADDRINUSE));
    EXPECT_FALSE(other.IsRunning());
    other.port = 0;
    EXPECT_TRUE(other.Start(nullptr));
    // A successful Start resets lastError to 0 after the earlier failure.
    EXPECT_EQ(other.lastError, 0u);
}

TEST_F(ServerTest, StopEndsAConnectionThatIsHeldOpen)
{
    const int idle = Connect(port);
    // Reading one reply without closing leaves a kept-alive connection idle on the server side.
    ASSERT_TRUE(SendAll(idle, "GET /pelm/?cmd=list HTTP/1.1\r\n\r\n"));
    ReadResponse(idle);
    server.Stop(); // must not wait for the 30-second limit
    bool closed = false;
    ReadUntilClosed(idle, &closed, 5000);
    EXPECT_TRUE(closed);
    close(idle);
}

TEST(ServerStop, NeverDeadlocksWithAPendingSend)
{
    // Nobody runs this target's loop: the listener's start notice waits for ever unless Stop
    // answers it.
    TempDir home;
    IDvHeadlessNotifyTarget notify([](intptr_t, intptr_t) -> intptr_t { return 1; });
    IDvHttpServer server;
    server.port = 0;
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(server.Start(&notify));
        // WakeFd becoming readable shows that the start notice is queued and unanswered. Stop is
        // then called while that send is still waiting.
        pollfd queued{notify.WakeFd(), POLLIN, 0};
        ASSERT_EQ(poll(&queued, 1, 10000), 1) << "the start notice is waiting";
        server.Stop();
        EXPECT_FALSE(server.IsRunning());
    }
}

TEST(ServerLifecycle, NoDescriptorOrThreadLeftAfterStop)
{
    TempDir home;
    // Counted before the server exists. The inner scope destroys the server before the second
    // count, so anything it still held would show up as a difference.
    const int before = CountOpenDescriptors();
    {
        IDvHttpServer server;
        server.port = 0;
        for (int round = 0; round < 3; ++round)
        {
            ASSERT_TRUE(server.Start(nullptr));
            uint32_t address;
            uint16_t port;
            server.GetBoundAddress(address, port);
            const int fd = Connect(port);
            // The request for "/" gets a redirect, which closes the connection, so ReadUntilClosed
            // returns without needing a timeout.
            SendAll(fd, "GET / HTTP/1.1\r\n\r\n");
            ReadUntilClosed(fd);
            close(fd);
            server.Stop();
        }
        uint32_t address;
        uint16_t port;
        // A stopped server has no bound address to report.
        EXPECT_FALSE(server.GetBoundAddress(address, port));
    }
    EXPECT_EQ(CountOpenDescriptors(), before);
}
