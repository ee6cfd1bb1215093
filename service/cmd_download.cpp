// "download" and the plain "/home/" form: a file, or a piece of it, sent as raw bytes. The API
// form sends on the listener thread; the plain form sends its body from the background transfer,
// so the listener goes back to accepting connections while a large file streams out.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "http/responses.h"
#include "platform/file_system.h"
#include "platform/socket_io.h"
#include "service/byte_range.h"
#include "service/service_pelm.h"
#include "service/transfer.h"

namespace
{
enum class OpenResult
{
    Opened,
    NotAFile, // missing, a folder, or not a regular file (FIFO, device, socket)
    Failed,   // a regular file that could not be opened; errno tells why
};

// Opens path for reading when it names a regular file (links followed). Anything else is
// refused like a missing file: a FIFO or a device would block the server or read without end.
// The open itself does not block either, should the file be swapped for a FIFO after the check;
// SendFile checks again what was opened. O_NONBLOCK stays set: it changes nothing in the reads
// of a regular file, and nothing else is read.
OpenResult OpenForReading(const IDvString_W& path, int& file)
{
    file = -1;
    IDvString_A bytes;
    struct stat info;
    if (!ToSystemPath(path, bytes) || ::stat(bytes.CStr(), &info) != 0 || !S_ISREG(info.st_mode))
        return OpenResult::NotAFile;
    file = ::open(bytes.CStr(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return file >= 0 ? OpenResult::Opened : OpenResult::Failed;
}

template <size_t N> void AppendLiteral(IDvString_A& text, const char (&literal)[N])
{
    text.Append(literal, static_cast<int32_t>(N - 1));
}

void AppendLine(IDvString_A& head, const char* format, long long a, long long b = 0, long long c = 0)
{
    char line[128];
    const int n = std::snprintf(line, sizeof line, format, a, b, c);
    if (n > 0)
        head.Append(line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
}
} // namespace

void IDvService_PELM::CmdDownload()
{
    errno = 0;
    int32_t pathLength = 0;
    const char* pathValue = ParamValue("path", pathLength);
    IDvString_W path;
    int file = -1;
    if (!ResolveTargetPath(pathValue, pathLength, path))
    {
        SendStatusPage(404);
        return;
    }
    switch (OpenForReading(path, file))
    {
    case OpenResult::NotAFile:
        SendStatusPage(404);
        return;
    case OpenResult::Failed:
        SendErrorReply(errno);
        return;
    case OpenResult::Opened:
        break;
    }

    // "s" is a 32-bit count; a larger value reads as the largest one, as the C conversions do.
    int64_t length = IntParam("s", -1);
    if (length > INT32_MAX)
        length = INT32_MAX;
    else if (length < INT32_MIN)
        length = INT32_MIN;
    const int64_t start = IntParam("p", 0);
    SendFile(file, start, length, false, false);
    ::close(file);
}

void IDvService_PELM::SendHomeFile(const char* virtualPath, int32_t length)
{
    // A second plain download waits for the first before anything of it is sent, like a command.
    if (!WaitForTransfer())
        return;

    IDvString_W path;
    int file = -1;
    if (!ResolveTargetPath(virtualPath, length, path) || OpenForReading(path, file) != OpenResult::Opened)
    {
        SendStatusPage(404);
        return;
    }

    int64_t start = 0;
    int64_t count = -1;
    const bool partial = !m_request.range.IsEmpty();
    if (partial)
    {
        ByteRange range;
        if (!ParseRange(m_request.range, range))
        {
            ::close(file);
            SendStatusPage(404);
            return;
        }
        start = range.first;
        count = range.length;
        if (range.suffix)
        {
            struct stat info;
            const int64_t size = ::fstat(file, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
            // No bytes at all (a suffix of 0, or an empty file) cannot be satisfied: a start at
            // the end makes SendFile answer 416.
            start =
                range.suffixLength <= 0 ? size : (range.suffixLength < size ? size - range.suffixLength : 0);
            count = -1;
        }
    }
    if (!SendFile(file, start, count, partial, true))
        ::close(file);
}

bool IDvService_PELM::SendFile(int file, int64_t start, int64_t length, bool partial, bool background)
{
    // The bytes are read at explicit offsets, so the file position is never moved; a start that
    // no seek would take gets the same answer.
    if (start < 0)
    {
        SendErrorReply(EINVAL);
        return false;
    }
    struct stat info;
    if (::fstat(file, &info) != 0)
    {
        SendErrorReply(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode))
    {
        SendStatusPage(404);
        return false;
    }
    const int64_t size = info.st_size;
    IDvString_A head;

    // A start at or past the end has no bytes to send (the whole of an empty file, asked for
    // without a range, is the one exception): 416 with the size, never a negative length.
    // RFC 9110 15.5.17, 14.4.
    if ((partial || start > 0) && start >= size)
    {
        if (!BuildStatusHead(416, head))
            return false;
        AppendLine(head, "Content-Range: bytes */%lld\r\n", size);
        AppendLiteral(head, "Accept-Ranges: bytes\r\n");
        AppendLiteral(head, "Content-Length: 0\r\n");
        AppendLiteral(head, "Connection: close\r\n");
        AppendLiteral(head, "\r\n");
        SendOnce(m_socket, head.CStr(), head.Length());
        return false;
    }

    int64_t count = size - start;
    if (length > 0 && length < count)
        count = length;
    if (!BuildStatusHead(partial ? 206 : 200, head))
        return false;
    if (partial)
    {
        const int64_t last = length > 0 && length < size - start ? start + length - 1 : size - 1;
        AppendLine(head, "Content-Range: bytes %lld-%lld/%lld\r\n", start, last, size);
    }
    AppendLiteral(head, "Accept-Ranges: bytes\r\n");
    AppendLine(head, "Content-Length: %lld\r\n", count);
    AppendLiteral(head, "Connection: close\r\n");
    AppendLiteral(head, "Content-Type: application/octet-stream\r\n");
    AppendLiteral(head, "\r\n");

    const int socket = m_socket;
    if (socket == kInvalidSocket)
        return false;

    // A small body goes out with its head in one send, read into a buffer: a send of its own, or
    // a thread started for it, would cost more than the bytes. Like the background transfer, the
    // plain form then ends the connection after the body.
    if (count <= kSmallBody)
    {
        char body[kSmallBody];
        ssize_t read = count > 0 ? ::pread(file, body, static_cast<size_t>(count), start) : 0;
        if (read < 0)
            read = 0; // the head promised count bytes; the client sees the body end early
        iovec parts[2] = {{const_cast<char*>(head.CStr()), static_cast<size_t>(head.Length())},
                          {body, static_cast<size_t>(read)}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = read > 0 ? 2 : 1;
        ssize_t sent;
        do
        {
            sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (background || read < count || sent != head.Length() + read)
            m_request.closing = true;
        return false;
    }

    if (SendOnce(socket, head.CStr(), head.Length()) != head.Length())
        return false;
    if (background)
    {
        StartTransfer(file, socket, start, count);
        return true;
    }

    const IDvSigpipeGuard guard;
    int64_t offset = start;
    while (count > 0 && m_socket != kInvalidSocket)
    {
        const int64_t want = count < kTransferChunk ? count : kTransferChunk;
        const int64_t sent = SendFileRun(m_socket, file, offset, want);
        if (sent <= 0)
            break;
        count -= sent;
        if (sent < want)
            break;
    }
    return false;
}

void IDvService_PELM::StartTransfer(int file, int socket, int64_t start, int64_t count)
{
    ReapTransfer();
    // The socket is the transfer's now, even when its thread cannot start (it is closed then):
    // the engine must forget it either way.
    m_ownsConnection = true;
    m_transfer.Start(file, socket, start, count);
}

void IDvService_PELM::ReapTransfer()
{
    m_transfer.Reap();
}

bool IDvService_PELM::WaitForTransfer()
{
    if (m_transfer.WaitForEnd(m_socket))
        return true;
    // The server is stopping, or the client has reset its connection: nobody to answer.
    m_request.closing = true;
    return false;
}

void IDvService_PELM::StopBackgroundWork()
{
    m_transfer.Cancel();
    m_transfer.Reap();
}
