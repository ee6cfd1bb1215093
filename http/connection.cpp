/*
 * Serves one accepted connection on the listener thread. ServeConnection polls the socket and the
 * wake descriptor, reads blocks and feeds them to the head reader, which calls Dispatch back for
 * each complete head. m_socketMutex keeps m_socket and m_liveSocket in step, so ShutdownForStop on
 * another thread only touches a descriptor still held. Fail, CloseSocket and ForgetSocket end the
 * loop by clearing m_socket.
 */
#include "http/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "http/responses.h"
#include "service/service.h"

IDvHttpConnection::IDvHttpConnection() = default;

IDvHttpConnection::~IDvHttpConnection()
{
    // Status 0 sends no page; this only closes any socket still held.
    Fail(0);
    m_service.reset();
}

void IDvHttpConnection::DestroyService()
{
    m_service.reset();
}

void IDvHttpConnection::SetSocket(DvSocket socket)
{
    std::lock_guard lock(m_socketMutex);
    m_socket = socket;
    m_liveSocket = socket;
}

void IDvHttpConnection::CloseSocket()
{
    std::lock_guard lock(m_socketMutex);
    if (m_socket != kInvalidSocket)
        close(m_socket);
    m_socket = kInvalidSocket;
    m_liveSocket = kInvalidSocket;
}

void IDvHttpConnection::ForgetSocket()
{
    std::lock_guard lock(m_socketMutex);
    m_socket = kInvalidSocket;
    m_liveSocket = kInvalidSocket;
}

void IDvHttpConnection::ShutdownForStop()
{
    std::lock_guard lock(m_socketMutex);
    // This shuts the socket down but does not close it, so the number cannot be reused before
    // CloseSocket runs.
    if (m_liveSocket != kInvalidSocket)
        shutdown(m_liveSocket, SHUT_RDWR);
}

void IDvHttpConnection::Fail(int32_t status)
{
    if (status != 0)
        SendStatusPage(status, m_socket);
    CloseSocket();
    m_request.closing = true;
}

void IDvHttpConnection::RestartHeadDeadline()
{
    // With the default 30000 ms, the whole head must arrive within 30 s from now, however slowly
    // the bytes trickle in.
    m_headDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_idleLimitMs);
}

void IDvHttpConnection::ServeConnection(DvSocket accepted, IDvNotifyTarget* notifyWindow, int wakeFd,
                                        int idleLimitMs)
{
    m_notifyWindow = notifyWindow;
    m_idleLimitMs = idleLimitMs;
    SetSocket(accepted);
    m_request.Reset();
    m_reader.Reset();
    RestartHeadDeadline();

    char block[kBlockSize];
    while (m_socket != kInvalidSocket)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_headDeadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // A timeout, a poll error other than EINTR, or any event on wakeFd ends the connection.
        if (ready <= 0 || (wakeFd >= 0 && fds[1].revents != 0))
            break;
        const ssize_t received = recv(m_socket, block, sizeof block, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            break;
        const HeadFeedResult result = m_reader.Feed(*this, block, static_cast<int32_t>(received));
        if (result.state == HeadFeedState::Failed)
        {
            Fail(result.status);
            break;
        }
        if (result.state == HeadFeedState::Closed)
            break;
    }
    // After Fail, or after the service takes the socket, m_socket is already invalid, so this only
    // sets closing.
    CloseSocket();
    m_request.closing = true;
}
