// create-folder, delete and clipboard over loopback, as a client program meets them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "http/server.h"
#include "platform/clipboard.h"
#include "platform/headless_notify.h"
#include "support/net_client.h"
#include "support/notify_loop.h"
#include "support/trash_home.h"

namespace fs = std::filesystem;
using namespace pelmtest;

namespace
{
// The user-interface side: the home folder and the headless clipboard.
struct Desk
{
    explicit Desk(const fs::path& home) : home(home.string()) {}

    // Clipboard codes go to the headless clipboard through AnswerClipboardNotify. Any other code
    // not handled above is answered 1.
    intptr_t Handle(intptr_t code, intptr_t param)
    {
        if (code == PANEL_GET_HOME_FOLDER)
        {
            reinterpret_cast<IDvString_W*>(param)->AssignFromUtf8(home.data(),
                                                                  static_cast<int32_t>(home.size()));
            return 1;
        }
        intptr_t result = 0;
        if (AnswerClipboardNotify(clipboard, code, param, result))
            return result;
        return 1;
    }

    std::string home;
    IDvTextStoreClipboard clipboard;
};

std::string StatusLine(const std::string& reply)
{
    return reply.substr(0, reply.find("\r\n"));
}

std::string Body(const std::string& reply)
{
    const size_t end = reply.find("\r\n\r\n");
    // Gives everything after the first blank line, or an empty string when the reply has no
    // complete head.
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

std::string Post(const std::string& target, const std::string& body, bool close = false)
{
    // Content-Length always matches the body given. Without close, the connection stays open for
    // another request on the same socket.
    return "POST " + target + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           (close ? "Connection: close\r\n" : "") + "\r\n" + body;
}

class TreeCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The deletes below are checked through TestTrash, so the tests are meaningful only when
        // that trash is the one in use.
        ASSERT_TRUE(TestTrash().InUse()) << "GIO would use another trash";
        server.port = 0;
        ASSERT_TRUE(server.Start(&notify));
        uint32_t address = 0;
        ASSERT_TRUE(server.GetBoundAddress(address, port));
    }

    std::string Exchange(const std::string& request, bool* closed = nullptr)
    {
        return pelmtest::Exchange(port, request, closed);
    }

    TempDir home;
    Desk desk{home.path};
    IDvHeadlessNotifyTarget notify{[this](intptr_t code, intptr_t param)
                                   { return desk.Handle(code, param); }};
    NotifyLoop loop{notify};
    IDvHttpServer server;
    uint16_t port = 0;
};

TEST_F(TreeCommands, MakeAFolderAndDeleteItIntoTheTrash)
{
    // "Grüße" percent-encoded as UTF-8, the way curl sends it.
    const std::string folder = "Gr\xC3\xBC\xC3\x9F"
                               "e";
    // The folder name is sent percent-encoded in the query. The check below looks for it decoded
    // as UTF-8 bytes under the home folder.
    EXPECT_EQ(StatusLine(Exchange("GET /pelm/?cmd=create-folder&path=Gr%C3%BC%C3%9Fe HTTP/1.1\r\n"
                                  "Connection: close\r\n\r\n")),
              "HTTP/1.1 200 OK");
    ASSERT_TRUE(fs::is_directory(home.path / folder));
    std::ofstream(home.path / folder / "note.txt") << "note";

    // Path="" names the home folder itself, and each Item names an entry in it to delete.
    const std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                             "<PelmRequest Path=\"\">\r\n"
                             "\t<Item Name=\"" +
                             folder +
                             "\"/>\r\n"
                             "</PelmRequest>\r\n";
    EXPECT_EQ(StatusLine(Exchange(Post("/pelm/?cmd=delete", body, true))), "HTTP/1.1 200 OK");
    EXPECT_FALSE(fs::exists(home.path / folder));
    // The folder must now be in the trash under the name TrashedName reports, with its file still
    // inside it.
    const std::string trashed = TestTrash().TrashedName((home.path / folder).string());
    ASSERT_FALSE(trashed.empty());
    EXPECT_TRUE(fs::is_regular_file(TestTrash().Files() + "/" + trashed + "/note.txt"));
}

TEST_F(TreeCommands, ConnectionServesTheNextRequestAfterADelete)
{
    std::ofstream(home.path / "a.txt") << "a";
    const int fd = Connect(port);
    // The delete body is sent without Connection: close, so the listing that follows on the same
    // socket shows that the connection survived the delete.
    ASSERT_TRUE(SendAll(fd, Post("/pelm/?cmd=delete", "<PelmRequest><Item Name=\"a.txt\"/></PelmRequest>")));
    EXPECT_EQ(StatusLine(ReadResponse(fd)), "HTTP/1.1 200 OK");
    ASSERT_TRUE(SendAll(fd, "GET /pelm/?cmd=list HTTP/1.1\r\n\r\n"));
    const std::string listing = ReadResponse(fd);
    EXPECT_EQ(StatusLine(listing), "HTTP/1.1 200 OK");
    EXPECT_EQ(listing.find("a.txt"), std::string::npos);
    close(fd);
}

TEST_F(TreeCommands, ClipboardRoundTrip)
{
    // Line breaks travel as CR; the clipboard holds CR LF.
    const std::string text = "first line\rzweite Zeile \xC3\xA4\xE2\x82\xAC\rthird";
    EXPECT_EQ(StatusLine(Exchange(Post("/pelm/?cmd=clipboard&mode=put&type=text", text, true))),
              "HTTP/1.1 200 OK");
    const std::string reply = Exchange("GET /pelm/?cmd=clipboard&mode=get&type=text HTTP/1.1\r\n"
                                       "Connection: close\r\n\r\n");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("\r\nContent-Type: text/plain\r\n"), std::string::npos);
    // The text sent with CR line breaks must come back byte for byte, and the reply carries
    // Content-Type text/plain.
    EXPECT_EQ(Body(reply), text);
}

TEST_F(TreeCommands, ClientsLeavingHalfWayChangeNothingAndTheNextIsServed)
{
    fs::create_directory(home.path / "keep");
    // The clipboard is set through the API first; the half-sent put must not replace it.
    Exchange(Post("/pelm/?cmd=clipboard&mode=put&type=text", "before", true));

    const std::string deleteBody = "<PelmRequest><Item Name=\"keep\"/></PelmRequest>";
    const std::string putBody = "replacement text";
    const std::string halfDelete = Post("/pelm/?cmd=delete", deleteBody);
    const std::string halfPut = Post("/pelm/?cmd=clipboard&mode=put&type=text", putBody);
    // Each half request declares the full Content-Length but stops half-way through the body
    // (integer half), so the server never receives a complete body.
    for (const std::string& half : {halfDelete.substr(0, halfDelete.size() - deleteBody.size() / 2),
                                    halfPut.substr(0, halfPut.size() - putBody.size() / 2)})
    {
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        SendAll(fd, half);
        close(fd);
    }
    const std::string reply = Exchange("GET /pelm/?cmd=clipboard&mode=get&type=text HTTP/1.1\r\n"
                                       "Connection: close\r\n\r\n");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.1 200 OK");
    // The clipboard still holds the earlier text, and the folder named in the cut-off delete still
    // exists.
    EXPECT_EQ(Body(reply), "before");
    EXPECT_TRUE(fs::is_directory(home.path / "keep"));
}

TEST_F(TreeCommands, OversizedDeleteBodyIsRefusedAndTheConnectionClosed)
{
    std::ofstream(home.path / "a.txt") << "a";
    bool closed = false;
    // 67108865 is one more than 64 × 1024 × 1024. Only a short body follows, so the refusal has to
    // come from the declared length alone.
    const std::string reply = Exchange("POST /pelm/?cmd=delete HTTP/1.1\r\nContent-Length: 67108865\r\n\r\n"
                                       "<PelmRequest><Item Name=\"a.txt\"/></PelmRequest>",
                                       &closed);
    EXPECT_EQ(StatusLine(reply), "HTTP/1.1 500 Internal Server Error");
    EXPECT_NE(reply.find("StatusMsg=\"Message too long\""), std::string::npos);
    EXPECT_TRUE(closed);
    // The named file was not deleted, and a new connection is still served afterwards.
    EXPECT_TRUE(fs::exists(home.path / "a.txt"));
    EXPECT_EQ(StatusLine(Exchange("GET /pelm/?cmd=list HTTP/1.1\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 200 OK");
}
} // namespace
