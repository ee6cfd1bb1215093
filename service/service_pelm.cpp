#include "service/service_pelm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include "http/responses.h"
#include "platform/notify_target.h"
#include "platform/socket_io.h"
#include "platform/system_error.h"
#include "service/virtual_paths.h"
#include "xml/xml_element.h"

namespace
{
constexpr char kHomePrefix[] = "/home/";
constexpr int32_t kHomePrefixLength = 6;
constexpr int32_t kBodyChunk = 8192;

template <size_t N> void AppendLiteral(IDvString_A& text, const char (&literal)[N])
{
    text.Append(literal, static_cast<int32_t>(N - 1));
}

// The head of an XML or text reply: status head, Content-Type, Content-Length, Connection.
bool BuildReplyHead(int32_t status, const char* contentTypeLine, int32_t contentLength, IDvString_A& head)
{
    if (!BuildStatusHead(status, head))
        return false;
    char lengthLine[48];
    const int n = std::snprintf(lengthLine, sizeof(lengthLine), "Content-Length: %d\r\n",
                                static_cast<int>(contentLength));
    head.Append(contentTypeLine);
    head.Append(lengthLine, n);
    AppendLiteral(head, "Connection: close\r\n");
    AppendLiteral(head, "\r\n");
    return true;
}

int64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until socket is readable, has hung up or has an error (recv then tells which). False on
// a time-out or a failing wait.
bool WaitReadable(int socket, int timeoutMs)
{
    const int64_t deadline = MonotonicMs() + timeoutMs;
    for (;;)
    {
        pollfd entry{socket, POLLIN, 0};
        const int64_t left = deadline - MonotonicMs();
        const int ready = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0)
            return (entry.revents & POLLNVAL) == 0;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}
} // namespace

// One entry of the command table. A command whose unit is not part of this build has no run
// member and answers like an unknown command.
struct IDvService_PELM::Command
{
    const char* name;
    void (IDvService_PELM::*run)();
};

IDvService_PELM::IDvService_PELM(int& socket, IDvHttpRequest& request, IDvNotifyTarget*& notifyWindow)
    : IDvService(socket, request, notifyWindow)
{
}

IDvService_PELM::~IDvService_PELM() = default;

const IDvService_PELM::Command* IDvService_PELM::FindCommand(const char* value, int32_t length)
{
    // The value of "cmd" is compared exactly, case and all, as a whole.
    static const Command kCommands[] = {
        {"close-connections", &IDvService_PELM::CmdCloseConnections},
        {"list", &IDvService_PELM::CmdList},
        {"create-folder", &IDvService_PELM::CmdCreateFolder},
        {"download", &IDvService_PELM::CmdDownload},
        {"upload", &IDvService_PELM::CmdUpload},
        {"delete", &IDvService_PELM::CmdDelete},
        {"clipboard", &IDvService_PELM::CmdClipboard},
    };
    for (const Command& command : kCommands)
    {
        if (static_cast<int32_t>(std::strlen(command.name)) == length &&
            std::memcmp(command.name, value, static_cast<size_t>(length)) == 0)
            return command.run != nullptr ? &command : nullptr;
    }
    return nullptr;
}

bool IDvService_PELM::HandleRequest(const char* path, int32_t pathLength, const char* body,
                                    int32_t bodyLength)
{
    if (path == nullptr || pathLength <= 0)
        return false;
    m_body = body;
    m_bodyLength = body != nullptr && bodyLength > 0 ? bodyLength : 0;
    m_ownsConnection = false;

    if (pathLength > kHomePrefixLength && ::strncasecmp(path, kHomePrefix, kHomePrefixLength) == 0)
    {
        // The plain download form: the whole rest, "?" included, is a file path.
        SendHomeFile(path + kHomePrefixLength, pathLength - kHomePrefixLength);
        return true;
    }

    const char* question = static_cast<const char*>(::memrchr(path, '?', static_cast<size_t>(pathLength)));
    if (question == nullptr)
    {
        SendStatusPage(404);
        return false;
    }

    // The engine decoded the target once, so a "%00" in it is a 0 byte here. The map reads
    // zero-terminated text and would silently drop everything behind such a byte; written back
    // as "%00" it reaches the value again through the map's own decoding, visible in its length.
    const char* query = question + 1;
    const int32_t queryLength = static_cast<int32_t>(path + pathLength - query);
    IDvString_A queryText;
    queryText.Reserve(queryLength);
    int32_t runStart = 0;
    for (int32_t i = 0; i < queryLength; ++i)
    {
        if (query[i] != 0)
            continue;
        queryText.Append(query + runStart, i - runStart);
        AppendLiteral(queryText, "%00");
        runStart = i + 1;
    }
    queryText.Append(query + runStart, queryLength - runStart);

    const Command* command = nullptr;
    if (m_params.Parse(queryText.CStr()) > 0)
    {
        int32_t cmdLength = 0;
        const char* cmd = ParamValue("cmd", cmdLength);
        if (cmd != nullptr && cmdLength > 0)
            command = FindCommand(cmd, cmdLength);
    }
    if (command == nullptr)
    {
        SendStatusPage(400);
        return false;
    }

    // Commands run one at a time, so every one but "close-connections" waits for a running
    // background transfer (plain download) first.
    if (command->run != &IDvService_PELM::CmdCloseConnections && !WaitForTransfer())
        return true;

    (this->*command->run)();
    return true;
}

void IDvService_PELM::Prepare()
{
    ResetRequest();
    m_homeFolder.Clear();
    if (m_notifyWindow == nullptr)
        return;
    // A Send that is cancelled or answered 0 may still have filled the text: whatever the panel
    // wrote is the answer.
    IDvString_W home;
    m_notifyWindow->Send(PANEL_GET_HOME_FOLDER, reinterpret_cast<intptr_t>(&home));
    if (!home.IsEmpty() && CanonicalPath(home))
        m_homeFolder = std::move(home);
}

void IDvService_PELM::ResetRequest()
{
    m_params.Parse(nullptr);
    m_body = nullptr;
    m_bodyLength = 0;
}

bool IDvService_PELM::OwnsConnection()
{
    return m_ownsConnection;
}

const char* IDvService_PELM::ParamValue(const char* name, int32_t& length) const
{
    const IDvKeyString* pair = m_params.LookupPair(name);
    if (pair == nullptr || pair->value == nullptr)
    {
        length = 0;
        return nullptr;
    }
    length = pair->valueLength;
    return pair->value;
}

int64_t IDvService_PELM::IntParam(const char* name, int64_t absentValue) const
{
    int32_t length = 0;
    const char* value = ParamValue(name, length);
    if (value == nullptr)
        return absentValue;
    int32_t start = 0;
    while (start < length && (value[start] == ' ' || (value[start] >= '\t' && value[start] <= '\r')))
        ++start;
    return ParseSignedDecimal(value + start, length - start);
}

bool IDvService_PELM::ResolveFolderPath(const char* virtualPath, int32_t length, IDvString_W& result) const
{
    return ::ResolveFolderPath(m_homeFolder, virtualPath, length, result);
}

bool IDvService_PELM::ResolveFolderPath(const char16_t* virtualPath, IDvString_W& result) const
{
    return ::ResolveFolderPath(m_homeFolder, virtualPath, -1, result);
}

bool IDvService_PELM::ResolveTargetPath(const char* virtualPath, int32_t length, IDvString_W& result) const
{
    return ::ResolveTargetPath(m_homeFolder, virtualPath, length, result);
}

bool IDvService_PELM::ReadRequestBody(const BodySink& sink)
{
    const int64_t expected = m_request.contentLength;
    int64_t count = 0;
    bool ok = true;

    if (m_body != nullptr && m_bodyLength > 0)
    {
        int64_t n = m_bodyLength;
        if (expected >= 0 && n > expected)
            n = expected;
        if (n > 0)
        {
            ok = sink(m_body, static_cast<int32_t>(n));
            count = n;
        }
    }

    char buffer[kBodyChunk];
    while (ok)
    {
        if (expected >= 0 && count >= expected)
            break;
        // An invalid socket mid-body means the server is stopping: what arrived is incomplete.
        const int socket = m_socket;
        if (socket == kInvalidSocket || !WaitReadable(socket, m_bodyWaitMs))
        {
            ok = false;
            break;
        }
        // Never take bytes past the body: they are the next request on this connection.
        size_t wanted = sizeof(buffer);
        if (expected >= 0 && expected - count < static_cast<int64_t>(wanted))
            wanted = static_cast<size_t>(expected - count);
        ssize_t received = 0;
        do
        {
            received = ::recv(socket, buffer, wanted, 0);
        } while (received < 0 && errno == EINTR);
        if (received <= 0)
        {
            ok = false;
            break;
        }
        int64_t n = received;
        if (expected > 0 && count + n > expected)
            n = expected - count;
        if (count + n > kMaxBodyLength)
        {
            ok = false;
            break;
        }
        ok = sink(buffer, static_cast<int32_t>(n));
        count += n;
    }

    if (!ok)
        m_request.closing = true;
    return ok;
}

void IDvService_PELM::SendXmlReply(int32_t status, const XmlElement* document)
{
    IDvString_A body;
    if (document != nullptr && !WriteXml(document, body))
        body.Clear();
    IDvString_A head;
    if (!BuildReplyHead(status, "Content-Type: text/xml\r\n", body.Length(), head))
        return;
    SendOnce(m_socket, head.CStr(), head.Length());
    if (body.Length() > 0)
        SendOnce(m_socket, body.CStr(), body.Length());
}

void IDvService_PELM::SendErrorReply(int32_t systemError)
{
    IDvString_W text;
    XmlElement* root = nullptr;
    if (systemError != 0 && FormatSystemError(systemError, false, text))
    {
        root = CreateElement(u"PelmResponse");
        if (SetAttribute(root, u"StatusMsg", text.CStr()) == nullptr)
        {
            DestroyElement(root);
            root = nullptr;
        }
    }
    SendXmlReply(500, root);
    DestroyElement(root);
}

void IDvService_PELM::SendTextReply(const char* bytes, int32_t length)
{
    if (bytes == nullptr || length < 0)
        length = 0;
    IDvString_A head;
    if (!BuildReplyHead(200, "Content-Type: text/plain\r\n", length, head))
        return;
    SendOnce(m_socket, head.CStr(), head.Length());
    if (length > 0)
        SendOnce(m_socket, bytes, length);
}

void IDvService_PELM::SendStatusPage(int32_t status)
{
    ::SendStatusPage(status, m_socket);
}
