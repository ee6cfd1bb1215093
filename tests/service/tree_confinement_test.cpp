// Nothing outside the home folder is created, changed or removed by create-folder or delete,
// whatever the paths and names: one table of hostile paths, each tried as the path of a new
// folder, as the folder of a delete and as the name of a deleted item.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "service_test_support.h"
#include "support/trash_home.h"

namespace fs = std::filesystem;
using pelm_test::ServiceHarness;
using pelm_test::TempFolder;
using pelmtest::TestTrash;

namespace
{
// Every entry under top, links not followed: type, size, content or link target.
std::map<std::string, std::string> Snapshot(const std::string& top)
{
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(top, error); it != fs::recursive_directory_iterator();
         it.increment(error))
    {
        const fs::path& path = it->path();
        const fs::file_status status = fs::symlink_status(path, error);
        std::string description;
        if (fs::is_symlink(status))
        {
            description = "link " + fs::read_symlink(path, error).string();
        }
        else if (fs::is_directory(status))
        {
            description = "folder";
        }
        else
        {
            std::ifstream in(path, std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            description = "file " + content.str();
        }
        entries[path.string()] = description;
    }
    return entries;
}

std::string Attribute(const std::string& value)
{
    std::string out;
    for (char c : value)
    {
        if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

std::string DeleteBody(const std::string& path, const std::vector<std::string>& names)
{
    std::string body = "<PelmRequest Path=\"" + Attribute(path) + "\">";
    for (const std::string& name : names)
        body += "<Item Name=\"" + Attribute(name) + "\"/>";
    return body + "</PelmRequest>";
}

// The path as a query value. "%" stays as it is: the service decodes values once more, so
// "%2e%2e" arrives as "..".
std::string QueryValue(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '&' || c == '?')
        {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            out += escaped;
        }
        else
        {
            out += c;
        }
    }
    return out;
}

class TreeConfinement : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestTrash().InUse()) << "GIO would use another trash";
        m_root.MakeFolder("home/sub/deeper");
        m_root.MakeFile("home/keep.txt", "keep");
        m_root.MakeFile("home/sub/inner.txt", "inner");
        m_root.MakeFolder("outside/folder");
        m_root.MakeFile("outside/victim.txt", "victim");
        m_root.MakeFile("outside/folder/x", "x");
        m_root.MakeFolder("other");
        m_root.MakeFile("other/x", "other x");
        m_root.MakeFolder("homeother");
        m_root.MakeFile("homeother/x", "prefix sibling");
        m_root.MakeFile("x", "beside home");
        m_root.MakeLink("home/out", m_root / "outside");
        m_root.MakeLink("home/outfile", m_root / "outside/victim.txt");
        m_root.MakeLink("home/sub/up", "../..");
        m_root.MakeLink("home/dangling", m_root / "outside/not-yet");
        m_home = m_root / "home";
        m_probe = fs::temp_directory_path().string() + "/pelm-confinement-probe-" + std::to_string(getpid());
    }

    // The hostile paths. Each is tried as it stands, with a name below it, and with "\" for "/".
    std::vector<std::string> HostilePaths() const
    {
        return {
            "..",
            "../other",
            "..\\other",
            "a/../../x",
            "sub/../../other",
            "sub\\..\\..\\other",
            "./../x",
            "sub/deeper/../../../x",
            "/..",
            "\\..\\x",
            "../homeother",
            "..//other",
            "%2e%2e/other", // ".." in a query value; a literal name in an XML body
            m_root / "outside",
            m_root / "outside/victim.txt",
            m_probe,
            "out",
            "out/victim.txt",
            "out/folder",
            "outfile",
            "sub/up",
            "sub/up/outside/victim.txt",
            "sub/up/other",
            "dangling",
            "dangling/x",
        };
    }

    // Runs one request and checks that nothing at all changed under the test's root (the home
    // folder included: none of these paths names something in it) and that nothing was trashed.
    void Expect(const std::string& what, const std::string& query, const std::string& body)
    {
        SCOPED_TRACE(what);
        const auto before = Snapshot(m_root.Path());
        const auto trashBefore = Snapshot(TestTrash().Files());
        ServiceHarness harness(m_home, SOCK_STREAM);
        harness.request.contentLength = static_cast<int64_t>(body.size());
        EXPECT_TRUE(harness.Handle(query, body));
        const std::string reply = harness.sockets.Received();
        if (query.find("create-folder") != std::string::npos)
        {
            EXPECT_NE(reply.rfind("HTTP/1.1 200 ", 0), 0u) << "a hostile create-folder succeeded";
        }
        EXPECT_EQ(Snapshot(m_root.Path()), before);
        EXPECT_EQ(Snapshot(TestTrash().Files()), trashBefore);
        EXPECT_FALSE(fs::exists(fs::symlink_status(m_probe)));
    }

    TempFolder m_root;
    std::string m_home;
    std::string m_probe;
};

TEST_F(TreeConfinement, HostilePathsChangeNothing)
{
    for (const std::string& path : HostilePaths())
    {
        std::string backslashed = path;
        for (char& c : backslashed)
        {
            if (c == '/')
                c = '\\';
        }
        for (const std::string& variant : {path, path + "/new", backslashed})
        {
            SCOPED_TRACE(variant);
            Expect("create-folder", "/?cmd=create-folder&path=" + QueryValue(variant), "");
            Expect("delete: folder", "/?cmd=delete",
                   DeleteBody(variant, {"victim.txt", "x", "folder", "other"}));
            Expect("delete: item in the home folder", "/?cmd=delete", DeleteBody("", {variant}));
            Expect("delete: item in a folder", "/?cmd=delete", DeleteBody("sub", {variant}));
        }
    }
}

// An item that names its own folder or the home folder ("." or an empty segment resolving to it)
// is skipped: a list of items in a folder never means the folder, nor the whole share.
TEST_F(TreeConfinement, ItemsNamingTheFolderOrTheHomeFolderAreSkipped)
{
    struct Row
    {
        const char* folder;
        const char* name;
    };
    const Row rows[] = {
        {"", "."},
        {"", "./"},
        {"", "/"},
        {"", "\\"},
        {"", "//"},
        {"", "sub/.."},
        {"", "sub\\.."},
        {"", "./sub/../."},
        {"sub", "."},
        {"sub", "./"},
        {"sub", ".."},
        {"sub", "/"},
        {"sub", "deeper/.."},
        {"sub/deeper", "../.."},
        {"sub/deeper", "."},
    };
    for (const Row& row : rows)
        Expect(std::string("folder \"") + row.folder + "\", name \"" + row.name + "\"", "/?cmd=delete",
               DeleteBody(row.folder, {row.name}));
}

// The same requests that a hostile path turns away do their work when they stay inside.
TEST_F(TreeConfinement, PathsThatStayInsideStillWork)
{
    ServiceHarness harness(m_home, SOCK_STREAM);
    EXPECT_TRUE(harness.Handle("/?cmd=create-folder&path=sub/deeper/../made"));
    EXPECT_TRUE(fs::is_directory(m_home + "/sub/made"));
    const std::string body = DeleteBody("sub/deeper/..", {"deeper/../inner.txt", "made"});
    harness.request.contentLength = static_cast<int64_t>(body.size());
    EXPECT_TRUE(harness.Handle("/?cmd=delete", body));
    EXPECT_FALSE(fs::exists(m_home + "/sub/inner.txt"));
    EXPECT_FALSE(fs::exists(m_home + "/sub/made"));
    EXPECT_TRUE(fs::exists(m_home + "/sub/deeper"));
    EXPECT_TRUE(TestTrash().HoldsTrashed(m_home + "/sub/inner.txt"));
}
} // namespace
