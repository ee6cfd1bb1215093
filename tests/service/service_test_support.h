#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "core/dv_string.h"
#include "http/responses.h"
#include "platform/notify_target.h"
#include "service/service_pelm.h"

namespace pelm_test
{

inline std::u16string ToU16(const std::string& utf8)
{
    IDvString_W wide;
    wide.AssignFromUtf8(utf8.data(), static_cast<int32_t>(utf8.size()));
    return std::u16string(wide.CStr(), static_cast<size_t>(wide.Length()));
}

inline std::string ToUtf8(const IDvString_W& wide)
{
    IDvString_A bytes;
    bytes.AppendUtf8(wide.CStr(), wide.Length());
    return std::string(bytes.CStr(), static_cast<size_t>(bytes.Length()));
}

inline IDvString_W Wide(const std::string& utf8)
{
    IDvString_W wide;
    wide.AssignFromUtf8(utf8.data(), static_cast<int32_t>(utf8.size()));
    return wide;
}

// A fresh folder under the system's temporary folder, removed with everything in it at the end
// (links are removed, never followed).
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pelm-service-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed: " << errno;
        m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

    void MakeFolder(const std::string& relative) const
    {
        std::filesystem::create_directories(*this / relative);
    }
    void MakeFile(const std::string& relative, const std::string& content = {}) const
    {
        const int fd = ::open((*this / relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << relative;
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(fd);
    }
    void MakeLink(const std::string& relative, const std::string& target) const
    {
        ASSERT_EQ(::symlink(target.c_str(), (*this / relative).c_str()), 0) << relative;
    }

private:
    std::string m_path;
};

// Answers PANEL_GET_HOME_FOLDER with home and records each PANEL_SHOW_FOLDER. Sends come from the
// constructing thread, so they run Handle directly.
class TestNotifyTarget : public IDvNotifyTarget
{
public:
    std::string home;
    intptr_t homeAnswer = 1;
    std::vector<std::string> shownFolders;

protected:
    intptr_t Handle(intptr_t code, intptr_t param) override
    {
        if (code == PANEL_GET_HOME_FOLDER)
        {
            reinterpret_cast<IDvString_W*>(param)->AssignFromUtf8(home.data(),
                                                                  static_cast<int32_t>(home.size()));
            return homeAnswer;
        }
        if (code == PANEL_SHOW_FOLDER)
        {
            shownFolders.push_back(ToUtf8(*reinterpret_cast<const IDvString_W*>(param)));
            return 1;
        }
        return 0;
    }
    void Wake() override {}
};

// Opens the frame's shared operations to the tests.
class TestService : public IDvService_PELM
{
public:
    using IDvService_PELM::IDvService_PELM;
    using IDvService_PELM::IntParam;
    using IDvService_PELM::ParamValue;
    using IDvService_PELM::ReadRequestBody;
    using IDvService_PELM::SendErrorReply;
    using IDvService_PELM::SendTextReply;
    using IDvService_PELM::SendXmlReply;
    void SetBodyWait(int ms) { m_bodyWaitMs = ms; }
};

// A connected socket pair: the service holds one end, the test reads and writes the other.
// Sequenced packets keep each send call a message of its own, so a test can see how a reply was
// split; stream sockets behave like the real connection for body reading.
class SocketPair
{
public:
    explicit SocketPair(int type)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, type, 0, fds) != 0)
            ADD_FAILURE() << "socketpair failed: " << errno;
        serviceEnd = fds[0];
        peer = fds[1];
        m_serviceFd = fds[0];
    }
    ~SocketPair()
    {
        ::close(m_serviceFd);
        if (peer >= 0)
            ::close(peer);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    // Everything already sent to the peer, one element per message (or per read on a stream).
    // Never waits: a reply is complete in the socket when the service call has returned.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> messages;
        std::vector<char> buffer(1 << 20);
        for (;;)
        {
            const ssize_t n = ::recv(peer, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n <= 0)
                break;
            messages.emplace_back(buffer.data(), static_cast<size_t>(n));
        }
        return messages;
    }
    std::string Received() const
    {
        std::string all;
        for (const std::string& message : Messages())
            all += message;
        return all;
    }
    void Write(const std::string& bytes) const
    {
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void ClosePeer()
    {
        ::close(peer);
        peer = -1;
    }

    // The connection's socket field, as the service sees it by reference.
    int serviceEnd;
    int peer;

private:
    int m_serviceFd;
};

// The exact bytes of the status page for code, as the responses unit sends it.
inline std::string StatusPage(int32_t code)
{
    SocketPair pair(SOCK_SEQPACKET);
    ::SendStatusPage(code, pair.serviceEnd);
    return pair.Received();
}

// A service on a socket pair, with a notify target that shares home.
struct ServiceHarness
{
    explicit ServiceHarness(const std::string& home, int socketType = SOCK_SEQPACKET) : sockets(socketType)
    {
        target.home = home;
        service = std::make_unique<TestService>(sockets.serviceEnd, request, targetPointer);
        service->Prepare();
    }

    // Runs one request whose service path is path (the bytes after "/pelm").
    bool Handle(const std::string& path, const std::string& body = {})
    {
        return service->HandleRequest(path.data(), static_cast<int32_t>(path.size()),
                                      body.empty() ? nullptr : body.data(),
                                      static_cast<int32_t>(body.size()));
    }

    SocketPair sockets;
    IDvHttpRequest request;
    TestNotifyTarget target;
    IDvNotifyTarget* targetPointer = &target;
    std::unique_ptr<TestService> service;
};

} // namespace pelm_test
