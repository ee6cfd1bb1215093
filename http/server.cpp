#include "http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/notify_target.h"
#include "service/service.h"

namespace
{
// Errors after which accept can go on: the next connection may well succeed.
bool IsTransientAcceptError(int error)
{
    switch (error)
    {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

void SetSendTimeout(DvSocket socket, int limitMs)
{
    timeval limit{limitMs / 1000, (limitMs % 1000) * 1000};
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}
} // namespace

IDvHttpServer::IDvHttpServer() = default;

IDvHttpServer::~IDvHttpServer()
{
    if (IsRunning())
        Stop();
    m_connection.Fail(0);
    if (IDvService* service = m_connection.Service())
        service->StopBackgroundWork();
    m_connection.DestroyService();
}

bool IDvHttpServer::Start(IDvNotifyTarget* notifyWindow)
{
    if (IsRunning())
        return false;
    lastError = 0;
    m_notifyWindow = notifyWindow;

    const DvSocket listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (listener < 0)
        return false;
    // Without it a restart on the same port fails while closed connections sit in TIME_WAIT; it
    // does not let a second server share the port.
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(bindAddress);
    address.sin_port = htons(port);
    bool ok = bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              listen(listener, SOMAXCONN) == 0;
    int wakeFd = -1;
    if (ok)
    {
        wakeFd = eventfd(0, EFD_CLOEXEC);
        ok = wakeFd >= 0;
    }
    if (!ok)
    {
        lastError = static_cast<uint32_t>(errno);
        close(listener);
        return false;
    }

    m_listenSocket = listener;
    m_wakeFd = wakeFd;
    if (m_notifyWindow != nullptr)
        m_notifyWindow->ResumeSends();
    try
    {
        m_listenerThread = std::thread(&IDvHttpServer::ListenerThread, this);
    }
    catch (const std::system_error& error)
    {
        lastError = static_cast<uint32_t>(error.code().value());
        CloseListener();
        return false;
    }
    return true;
}

void IDvHttpServer::Stop()
{
    if (!IsRunning())
        return;
    // Order matters: a Send the listener is waiting in must be answered before we wait for the
    // listener, and nothing is closed while the listener thread can still use it.
    if (m_notifyWindow != nullptr)
        m_notifyWindow->CancelSends();
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
    m_connection.ShutdownForStop();
    if (m_listenerThread.joinable())
        m_listenerThread.join();
    // A background transfer sends on a socket the engine no longer holds; it ends with the
    // server, not when its client stops reading.
    if (IDvService* service = m_connection.Service())
        service->StopBackgroundWork();
    CloseListener();
}

void IDvHttpServer::CloseListener()
{
    if (m_listenSocket != kInvalidSocket)
        close(m_listenSocket);
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    m_listenSocket = kInvalidSocket;
    m_wakeFd = -1;
}

bool IDvHttpServer::GetBoundAddress(uint32_t& address, uint16_t& boundPort) const
{
    address = 0;
    boundPort = 0;
    if (!IsRunning())
        return false;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(m_listenSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return false;
    address = ntohl(local.sin_addr.s_addr);
    boundPort = ntohs(local.sin_port);
    return true;
}

void IDvHttpServer::ListenerThread()
{
    if (IDvService* service = m_connection.Service())
        service->Prepare();
    if (m_notifyWindow != nullptr)
        m_notifyWindow->Send(kServerNotifyState, kServerStarted);

    for (;;)
    {
        pollfd fds[2] = {{m_listenSocket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[1].revents != 0)
            break;
        const DvSocket accepted = accept4(m_listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0)
        {
            if (!IsTransientAcceptError(errno))
                break;
            // Out of descriptors or a peer that left before we took it: the listening socket
            // stays readable, so pause briefly (still waking for Stop) instead of spinning.
            pollfd wake{m_wakeFd, POLLIN, 0};
            if (poll(&wake, 1, 100) > 0)
                break;
            continue;
        }
        SetSendTimeout(accepted, idleLimitMs);
        m_connection.ServeConnection(accepted, m_notifyWindow, m_wakeFd, idleLimitMs);
    }

    if (IDvService* service = m_connection.Service())
        service->ResetRequest();
    if (m_notifyWindow != nullptr)
        m_notifyWindow->Post(kServerNotifyState, kServerEnded);
}
