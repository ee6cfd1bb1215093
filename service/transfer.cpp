#include "service/transfer.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace
{
// Lowers count by sent, never below 0: a "close-connections" may have set it to 0 meanwhile,
// and that must stay 0.
void Subtract(std::atomic<int64_t>& count, int64_t sent)
{
    int64_t current = count.load(std::memory_order_acquire);
    while (current > 0)
    {
        const int64_t next = current > sent ? current - sent : 0;
        if (count.compare_exchange_weak(current, next, std::memory_order_acq_rel))
            return;
    }
}
} // namespace

IDvSigpipeGuard::IDvSigpipeGuard()
{
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE pending from elsewhere is not ours to take.
    m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &m_pipe, &m_saved);
}

IDvSigpipeGuard::~IDvSigpipeGuard()
{
    if (!m_wasPending)
    {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1)
        {
            const timespec now{0, 0};
            while (sigtimedwait(&m_pipe, nullptr, &now) < 0 && errno == EINTR)
            {
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &m_saved, nullptr);
}

int64_t SendFileRun(int socket, int file, int64_t& offset, int64_t length)
{
    if (socket < 0 || file < 0 || length < 0)
        return -1;
    int64_t done = 0;
    while (done < length)
    {
        off_t at = offset;
        const ssize_t sent = ::sendfile(socket, file, &at, static_cast<size_t>(length - done));
        if (sent < 0)
        {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (sent == 0)
            break; // the file is shorter than it was
        offset = at;
        done += sent;
    }
    return done;
}

IDvTransferRecord::~IDvTransferRecord()
{
    Reap();
}

bool IDvTransferRecord::Start(int file, int socket, int64_t offset, int64_t count)
{
    Reap();
    m_file = file;
    m_offset = offset;
    {
        std::lock_guard lock(m_socketMutex);
        m_socket = socket;
    }
    m_endFd = ::eventfd(0, EFD_CLOEXEC);
    m_remaining.store(count, std::memory_order_release);
    try
    {
        m_thread = std::thread(&IDvTransferRecord::TransferThread, this);
    }
    catch (const std::system_error&)
    {
        m_remaining.store(0, std::memory_order_release);
        Reap();
        return false;
    }
    return true;
}

void IDvTransferRecord::TransferThread()
{
    const IDvSigpipeGuard guard;
    int64_t offset = m_offset;
    for (;;)
    {
        const int64_t left = m_remaining.load(std::memory_order_acquire);
        if (left <= 0)
            break;
        const int64_t want = left < kTransferChunk ? left : kTransferChunk;
        const int64_t sent = SendFileRun(m_socket, m_file, offset, want);
        if (sent <= 0)
            break;
        Subtract(m_remaining, sent);
        if (sent < want)
            break;
    }

    ::close(m_file);
    m_file = -1;
    CloseSocket();
    if (m_endFd >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_endFd, &one, sizeof one);
    }
}

void IDvTransferRecord::CloseSocket()
{
    std::lock_guard lock(m_socketMutex);
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

bool IDvTransferRecord::WaitForEnd(int watchSocket)
{
    if (!IsRecorded())
        return true;
    while (m_endFd >= 0)
    {
        // A socket polled for no events still reports a hang-up or an error, but not a client's
        // next request or its half-close.
        pollfd fds[2] = {{m_endFd, POLLIN, 0}, {watchSocket, 0, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[0].revents != 0)
            break;
        if (fds[1].revents != 0)
            return false;
    }
    Reap();
    return true;
}

void IDvTransferRecord::Reap()
{
    if (m_thread.joinable())
        m_thread.join();
    if (m_file >= 0)
        ::close(m_file);
    m_file = -1;
    CloseSocket();
    if (m_endFd >= 0)
        ::close(m_endFd);
    m_endFd = -1;
    m_remaining.store(0, std::memory_order_release);
}

void IDvTransferRecord::Cancel()
{
    m_remaining.store(0, std::memory_order_release);
    // A blocked send returns at once on a socket shut down from here; the bytes already queued
    // still reach the client, followed by the end of the stream.
    std::lock_guard lock(m_socketMutex);
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}
