// "upload": the request body written into a file below the home folder, replacing its content or
// at an offset, so that a large file can be sent in pieces or an interrupted upload resumed.

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/file_system.h"
#include "service/service_pelm.h"

namespace
{
constexpr size_t kUploadBuffer = 262144;

bool WriteAll(int file, const char* bytes, int32_t length)
{
    while (length > 0)
    {
        const ssize_t written = ::write(file, bytes, static_cast<size_t>(length));
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        length -= static_cast<int32_t>(written);
    }
    return true;
}

// Opens path for writing, creating a missing file with mode 0666 less the umask. Only a regular
// file or a new name is written to: a FIFO or a device is refused (ENOTSUP) before it is opened,
// and the open does not block should one appear after the check.
int OpenForWriting(const IDvString_W& path)
{
    IDvString_A bytes;
    if (!ToSystemPath(path, bytes))
        return -1;
    struct stat info;
    const bool exists = ::stat(bytes.CStr(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
    {
        errno = ENOTSUP;
        return -1;
    }
    // A folder fails here with EISDIR.
    const int file = ::open(bytes.CStr(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (file < 0)
        return -1;
    int error = 0;
    if (::fstat(file, &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = ENOTSUP;
    if (error != 0)
    {
        ::close(file);
        errno = error;
        return -1;
    }
    const int flags = ::fcntl(file, F_GETFL);
    if (flags >= 0)
        ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
    return file;
}
} // namespace

void IDvService_PELM::CmdUpload()
{
    // A body that is not read to its end cannot be stepped over: what is left of it on the
    // socket would be read as the next request.
    const int64_t contentLength = m_request.contentLength;
    const bool bodyInBlock = contentLength >= 0 && contentLength <= m_bodyLength;
    auto fail = [this, bodyInBlock](int error)
    {
        if (!bodyInBlock)
            m_request.closing = true;
        SendErrorReply(error);
    };

    // Refused before the file is touched, so a request that cannot succeed never truncates it:
    // without a length the body could only end with the connection (RFC 9110 15.5.12), and one
    // request carries at most kMaxBodyLength bytes (RFC 9110 15.5.14).
    if (contentLength < 0 || contentLength > kMaxBodyLength)
    {
        m_request.closing = true;
        SendStatusPage(contentLength < 0 ? 411 : 413);
        return;
    }

    errno = 0;
    int32_t pathLength = 0;
    const char* pathValue = ParamValue("path", pathLength);
    IDvString_W path;
    if (!ResolveTargetPath(pathValue, pathLength, path))
    {
        fail(errno); // a refused path carries no error: the reply has no body
        return;
    }
    const int file = OpenForWriting(path);
    if (file < 0)
    {
        fail(errno);
        return;
    }

    // Offset 0 (or none) replaces the content; any other offset writes in place, and one past
    // the end extends the file with zero bytes.
    const int64_t offset = IntParam("p", 0);
    if (::lseek(file, offset, SEEK_SET) < 0 || (offset == 0 && ::ftruncate(file, 0) != 0))
    {
        const int error = errno;
        ::close(file);
        fail(error);
        return;
    }

    // The body arrives in runs of at most 8 KiB; collected into larger writes it goes to the
    // file with an eighth of the calls or fewer, which on loopback makes the upload about a
    // quarter faster. What arrived is written also when the body breaks off.
    std::vector<char> pending;
    pending.reserve(kUploadBuffer);
    bool written = true;
    auto flush = [file, &pending, &written]
    {
        if (written && !pending.empty())
            written = WriteAll(file, pending.data(), static_cast<int32_t>(pending.size()));
        pending.clear();
        return written;
    };
    errno = 0;
    bool ok = ReadRequestBody(
        [&pending, &flush](const char* bytes, int32_t length)
        {
            if (pending.size() + static_cast<size_t>(length) > kUploadBuffer && !flush())
                return false;
            pending.insert(pending.end(), bytes, bytes + length);
            return true;
        });
    int error = errno;
    if (!flush() && ok)
    {
        ok = false;
        error = errno;
    }
    // A write error that the file system reports only at close is a failed upload too.
    if (::close(file) != 0 && ok)
    {
        ok = false;
        error = errno;
    }
    if (ok)
        SendStatusPage(200);
    else
        SendErrorReply(error);
}
