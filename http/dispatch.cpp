#include <cstring>

#include "http/connection.h"
#include "http/responses.h"
#include "service/service.h"
#include "service/service_pelm.h"

namespace
{
bool EqualsIgnoringAsciiCase(const char* a, int32_t aLength, const char* b)
{
    const auto bLength = static_cast<int32_t>(std::strlen(b));
    if (aLength != bLength)
        return false;
    for (int32_t i = 0; i < aLength; ++i)
    {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool EqualsIgnoringAsciiCase(const IDvString_A& text, const char* b)
{
    return EqualsIgnoringAsciiCase(text.CStr(), text.Length(), b);
}
} // namespace

void IDvHttpConnection::Dispatch(const char*& position, int32_t& count)
{
    DispatchHead(position, count);
    // The next head's time starts when this request has been answered.
    RestartHeadDeadline();
}

void IDvHttpConnection::DispatchHead(const char*& position, int32_t& count)
{
    // Body accounting: a body that lies wholly in this block is stepped over, so the reader can
    // go on behind it; otherwise the rest of the block belongs to the body (or to nothing).
    const char* const bodyStart = position;
    const int32_t bodyBytes = count;
    const int64_t contentLength = m_request.contentLength;
    if (contentLength < 0 || contentLength >= count)
    {
        position = nullptr;
        count = 0;
    }
    else
    {
        position += contentLength;
        count -= static_cast<int32_t>(contentLength);
    }

    const IDvString_A& target = m_request.target;
    if (m_request.method.IsEmpty() || target.IsEmpty() || target[0] != '/' || m_request.version.IsEmpty())
    {
        Fail(400);
        return;
    }
    if (!EqualsIgnoringAsciiCase(m_request.version, "HTTP/1.0") &&
        !EqualsIgnoringAsciiCase(m_request.version, "HTTP/1.1"))
    {
        Fail(505);
        return;
    }
    // The method is checked before the target: a HEAD or PUT gets 405 wherever it points.
    if (!EqualsIgnoringAsciiCase(m_request.method, "GET") &&
        !EqualsIgnoringAsciiCase(m_request.method, "POST"))
    {
        Fail(405);
        return;
    }

    // "/pelm/" followed by at least one byte goes to the service, with the path from the second
    // "/" on. The decoded target may hold 0 bytes, so lengths are used throughout.
    const char* rest = target.CStr() + 1;
    const int32_t restLength = target.Length() - 1;
    const auto* slash = static_cast<const char*>(std::memchr(rest, '/', static_cast<size_t>(restLength)));
    const int32_t prefixLength = slash != nullptr ? static_cast<int32_t>(slash - rest) : restLength;
    if (slash == nullptr || !EqualsIgnoringAsciiCase(rest, prefixLength, "pelm") ||
        prefixLength + 1 >= restLength)
    {
        SendRedirect(nullptr, m_socket);
        CloseSocket();
        m_request.closing = true;
        return;
    }
    RouteToService(slash, restLength - prefixLength, bodyStart, bodyBytes);
}

void IDvHttpConnection::RouteToService(const char* servicePath, int32_t pathLength, const char* body,
                                       int32_t bodyLength)
{
    if (!m_service)
    {
        m_service = std::make_unique<IDvService_PELM>(m_socket, m_request, m_notifyWindow);
        m_service->Prepare();
    }
    if (!m_service->HandleRequest(servicePath, pathLength, body, bodyLength))
    {
        // The service has sent its status page.
        CloseSocket();
        m_request.closing = true;
    }
    // The background transfer owns the socket now; the connection loop ends after this block.
    if (m_service->OwnsConnection())
        ForgetSocket();
}
