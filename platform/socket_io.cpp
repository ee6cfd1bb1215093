#include "platform/socket_io.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>

int64_t SendOnce(DvSocket socket, const char* bytes, int32_t length)
{
    if (socket == kInvalidSocket || length < 0 || (bytes == nullptr && length > 0))
        return -1;
    ssize_t sent = 0;
    // A signal that arrives before any byte went out interrupts the call without sending; that
    // is not a short send, so the one send is simply made again.
    do
    {
        sent = ::send(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}
