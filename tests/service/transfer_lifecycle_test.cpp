// The background transfer's life over loopback: what waits for it, what ends it (its client,
// "close-connections", a client that stops reading, Stop, SIGTERM), and what it leaves behind.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "transfer_test_support.h"

using namespace transfer_test;

namespace
{
// Larger than every socket buffer between the server and a client that does not read.
constexpr int64_t kBigSize = int64_t{256} << 20;

std::string PlainGet(const std::string& file)
{
    return "GET /pelm/home/" + file + " HTTP/1.1\r\n\r\n";
}

const std::string kList = "GET /pelm/?cmd=list HTTP/1.1\r\nConnection: close\r\n\r\n";
// With a length, so the request after it in the same packet is read too.
const std::string kCloseConnections =
    "GET /pelm/?cmd=close-connections HTTP/1.1\r\nContent-Length: 0\r\n\r\n";

class Transfer : public ServerFixture
{
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        MakeSparseFile(Home("big.bin"), kBigSize);
        WriteFile(Home("small.bin"), Pattern(0, 1000));
    }

    // Starts a plain download of big.bin and reads its head only; the body then waits in the
    // socket buffers and the transfer thread blocks.
    int StartStalledDownload()
    {
        const int fd = Send(PlainGet("big.bin"));
        const Reply head = SplitReply(ReadHead(fd), false);
        EXPECT_EQ(head.StatusLine(), "HTTP/1.1 200 OK");
        EXPECT_EQ(head.Header("Content-Length"), std::to_string(kBigSize));
        return fd;
    }
};

struct WaiterRow
{
    const char* name;
    std::string request;
    std::string statusLine;
};

TEST_F(Transfer, CommandsAndASecondDownloadWaitForTheRunningTransfer)
{
    const WaiterRow rows[] = {
        {"list", kList, "HTTP/1.1 200 OK"},
        {"a second plain download", "GET /pelm/home/small.bin HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
        {"download", "GET /pelm/?cmd=download&path=small.bin HTTP/1.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK"},
        {"upload",
         "POST /pelm/?cmd=upload&path=new.bin HTTP/1.1\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx",
         "HTTP/1.1 200 OK"},
    };
    for (const WaiterRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        const int downloader = StartStalledDownload();
        const int waiter = Send(row.request);
        EXPECT_FALSE(Readable(waiter, 300)) << "answered while the transfer runs";
        EXPECT_EQ(DrainUntilClosed(downloader), kBigSize) << "the whole body, then the end";
        ::close(downloader);
        const Reply reply = ReadReply(waiter);
        ::close(waiter);
        EXPECT_EQ(reply.StatusLine(), row.statusLine);
        EXPECT_TRUE(reply.closed);
    }
}

TEST_F(Transfer, CloseConnectionsEndsTheTransferAndSendsNothing)
{
    const int downloader = StartStalledDownload();
    // The command gets no reply and leaves its connection open: the list after it is answered
    // on the same connection, so the transfer has ended without its client reading a byte.
    const int controller = Send(kCloseConnections + kList);
    bool closed = false;
    const std::string replies = ReadUntilClosed(controller, &closed);
    ::close(controller);
    EXPECT_EQ(replies.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << replies.substr(0, 200);
    EXPECT_EQ(replies.find("HTTP/1.1", 1), std::string::npos) << "one reply only, the list's";

    const int64_t received = DrainUntilClosed(downloader);
    ::close(downloader);
    EXPECT_GE(received, 0) << "the download's connection was closed";
    EXPECT_LT(received, kBigSize);
}

TEST_F(Transfer, CloseConnectionsWithoutATransferChangesNothing)
{
    const int fd = Send(kCloseConnections + kList);
    const Reply reply = ReadReply(fd);
    ::close(fd);
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 200 OK");
}

TEST_F(Transfer, ClientsThatLeaveMidTransferLeaveTheServerServing)
{
    const WaiterRow leavers[] = {
        {"plain download", PlainGet("big.bin"), ""},
        {"download", "GET /pelm/?cmd=download&path=big.bin HTTP/1.1\r\n\r\n", ""},
        {"ranged plain download", "GET /pelm/home/big.bin HTTP/1.1\r\nRange: bytes=1000-\r\n\r\n", ""},
    };
    // The service exists from the first request on; count what is open once it does.
    EXPECT_EQ(Exchange(kList).StatusLine(), "HTTP/1.1 200 OK");
    const int descriptors = CountOpenDescriptors();
    for (const WaiterRow& row : leavers)
    {
        SCOPED_TRACE(row.name);
        const int leaver = Send(row.request);
        char some[65536];
        EXPECT_GT(::recv(leaver, some, sizeof some, 0), 0);
        ::close(leaver);
        // list waits for a transfer and reaps it; the inline download ends with its connection.
        EXPECT_EQ(Exchange(kList).StatusLine(), "HTTP/1.1 200 OK");
        EXPECT_EQ(CountOpenDescriptors(), descriptors) << "the transfer closed its file and its socket";
    }
}

TEST_F(Transfer, ClientThatLeavesMidUploadLeavesWhatArrived)
{
    const std::string part = Pattern(0, (1 << 20) + 12345);
    const int leaver =
        Send("POST /pelm/?cmd=upload&path=up.bin HTTP/1.1\r\nContent-Length: 10485760\r\n\r\n" + part);
    ::close(leaver);
    EXPECT_EQ(Exchange(kList).StatusLine(), "HTTP/1.1 200 OK");
    EXPECT_TRUE(ReadFile(Home("up.bin")) == part);
}

struct StallRow
{
    const char* name;
    std::string request;
};

TEST_F(Transfer, AClientThatStopsReadingIsDroppedAfterTheIdleLimit)
{
    Restart(200);
    const StallRow rows[] = {
        {"plain download", PlainGet("big.bin")},
        {"download", "GET /pelm/?cmd=download&path=big.bin HTTP/1.1\r\n\r\n"},
    };
    for (const StallRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        const int staller = Send(row.request);
        EXPECT_FALSE(ReadHead(staller).empty());
        // Answered once the stalled send has given up; with no limit this would wait for ever.
        EXPECT_EQ(Exchange(kList).StatusLine(), "HTTP/1.1 200 OK");
        const int64_t received = DrainUntilClosed(staller);
        ::close(staller);
        EXPECT_GE(received, 0) << "its connection was closed";
        EXPECT_LT(received, kBigSize);
    }
}

// Runs Stop on another thread and waits for it with a bound far below the idle limit, so a Stop
// that waited for a stalled client instead of ending its transfer fails rather than hangs.
bool StopsPromptly(IDvHttpServer& server, const std::function<void()>& unblock)
{
    auto stopped = std::async(std::launch::async, [&server] { server.Stop(); });
    if (stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
        return true;
    unblock();
    stopped.wait();
    return false;
}

TEST_F(Transfer, StopEndsARunningTransferAndLeavesNothingBehind)
{
    server.Stop();
    const int descriptors = CountOpenDescriptors();
    const int threads = CountThreads();
    server.idleLimitMs = 600000;
    server.port = port;
    ASSERT_TRUE(server.Start(&notify));

    const int downloader = StartStalledDownload();
    EXPECT_TRUE(StopsPromptly(server, [downloader] { ::shutdown(downloader, SHUT_RDWR); }));
    EXPECT_GE(DrainUntilClosed(downloader), 0) << "the transfer's connection was closed";
    ::close(downloader);
    EXPECT_EQ(CountOpenDescriptors(), descriptors);
    EXPECT_EQ(ThreadsSettledAt(threads), threads);

    // The server starts again and serves downloads as before.
    ASSERT_TRUE(server.Start(&notify));
    const Reply reply = Exchange(PlainGet("small.bin"));
    EXPECT_EQ(reply.body, Pattern(0, 1000));
}

TEST_F(Transfer, StopWhileACommandWaitsForTheTransfer)
{
    Restart(600000);
    const int downloader = StartStalledDownload();
    const int waiter = Send(kList);
    EXPECT_FALSE(Readable(waiter, 300));
    EXPECT_TRUE(StopsPromptly(server, [downloader] { ::shutdown(downloader, SHUT_RDWR); }));
    bool closed = false;
    EXPECT_EQ(ReadUntilClosed(waiter, &closed), "") << "nobody answers a request cut off by the stop";
    EXPECT_TRUE(closed);
    EXPECT_GE(DrainUntilClosed(downloader), 0);
    ::close(waiter);
    ::close(downloader);
}

TEST_F(Transfer, DestroyingTheServerEndsARunningTransfer)
{
    server.Stop();
    const int before = CountThreads();
    int downloader = -1;
    {
        IDvHttpServer other;
        other.port = 0;
        other.idleLimitMs = 600000;
        ASSERT_TRUE(other.Start(&notify));
        uint32_t address = 0;
        uint16_t otherPort = 0;
        other.GetBoundAddress(address, otherPort);
        downloader = Connect(otherPort);
        ASSERT_TRUE(SendAll(downloader, PlainGet("big.bin")));
        EXPECT_FALSE(ReadHead(downloader).empty());
    }
    EXPECT_EQ(ThreadsSettledAt(before), before);
    EXPECT_GE(DrainUntilClosed(downloader), 0);
    ::close(downloader);
}

// pelm-serve, the headless program, under SIGTERM while a client holds a transfer.
TEST(TransferServe, SigtermEndsARunningTransferAndExitsCleanly)
{
    TempDir home;
    TempDir config;
    MakeSparseFile((home.path / "big.bin").string(), kBigSize);

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        ::dup2(out[1], 1);
        ::setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
        ::execl(PELM_SERVE_PATH, PELM_SERVE_PATH, "--bind", "127.0.0.1", "--port", "0", home.path.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string printed;
    char c;
    while (printed.find('\n') == std::string::npos && Readable(out[0], 10000) && ::read(out[0], &c, 1) == 1)
        printed.push_back(c);
    ::close(out[0]);
    const size_t colon = printed.rfind(':');
    ASSERT_EQ(printed.rfind("Listening on 127.0.0.1:", 0), 0u) << printed;
    const auto servePort = static_cast<uint16_t>(std::stoi(printed.substr(colon + 1)));

    const int downloader = Connect(servePort);
    ASSERT_TRUE(SendAll(downloader, PlainGet("big.bin")));
    EXPECT_EQ(SplitReply(ReadHead(downloader), false).StatusLine(), "HTTP/1.1 200 OK");

    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidFd, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // Far below the program's 30-second idle limit: the stop ends the transfer, not the client,
    // who reads nothing until the program has ended.
    const bool ended = Readable(pidFd, 20000);
    ::close(pidFd);
    if (!ended)
    {
        ::kill(pid, SIGKILL);
        ADD_FAILURE() << "pelm-serve did not end after SIGTERM";
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (ended)
    {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_GE(DrainUntilClosed(downloader), 0);
    ::close(downloader);
}
} // namespace
