/*
 * Exercises the rules that turn a virtual path from a client into an absolute path under a home
 * folder. CanonicalPath and IsInsideFolder are checked first as text operations, and none of their
 * sample paths need exist. ResolveFolderPath and ResolveTargetPath are then run against a real
 * temporary tree with symbolic links, through the shared Relative helper that strips the home
 * prefix. Under the folder rule, missing components are accepted but links that lead outside the
 * home, or nowhere, are refused. The target rule also requires a real final name. Each table row
 * runs under SCOPED_TRACE, so a failure names its row.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <unistd.h>

#include "service/virtual_paths.h"
#include "service_test_support.h"

using pelm_test::TempFolder;
using pelm_test::ToUtf8;
using pelm_test::Wide;

namespace
{

// One CanonicalPath case: expected holds the exact normalized text, or none when CanonicalPath
// must return false.
struct CanonicalRow
{
    const char* name;
    const char* input;
    std::optional<std::string> expected; // none: fails
};

// Returns the working directory that the relative row resolves against, or "" if getcwd fails (for
// example a path longer than 4096 bytes), in which case that row expects "/docs".
std::string CurrentDirectory()
{
    char buffer[4096];
    return getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "";
}

TEST(CanonicalPath, Table)
{
    const CanonicalRow rows[] = {
        {"trailing separators", "/data/share//", "/data/share"},
        {"dot and dot-dot", "/data/./a/../b", "/data/b"},
        {"repeated separators", "/a//b///c", "/a/b/c"},
        {"dot-dot above the root stays at the root", "/..", "/"},
        {"climbing past the root", "/a/b/../../../..", "/"},
        {"the root", "/", "/"},
        {"separators only", "///", "/"},
        {"letter case kept", "/Data/SHARE", "/Data/SHARE"},
        {"three dots are a name", "/a/...", "/a/..."},
        {"hidden name kept", "/a/.b/c", "/a/.b/c"},
        {"relative against the current directory", "docs/x/..", CurrentDirectory() + "/docs"},
        {"empty", "", std::nullopt},
    };
    // Each row converts its input into a fresh wide string, so an in-place rewrite by
    // CanonicalPath cannot carry over into the next row.
    for (const CanonicalRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        IDvString_W path = Wide(row.input);
        const bool ok = CanonicalPath(path);
        // ASSERT ends the test at the first wrong success flag, because comparing text after an
        // unexpected result would tell nothing.
        ASSERT_EQ(ok, row.expected.has_value());
        if (ok)
        {
            // The text is only compared on success; what path holds after a failure is not
            // checked.
            EXPECT_EQ(ToUtf8(path), *row.expected);
        }
    }
}

// Containment needs the folder as a prefix followed by a separator or the end, with case
// significant. So "/data2/x" and "/DATA/x" fall outside "/data", while "/" holds every absolute
// path, itself included.
TEST(IsInsideFolder, ExactTextContainment)
{
    struct Row
    {
        const char* folder;
        const char* path;
        bool inside;
    };
    const Row rows[] = {
        {"/data", "/data", true},
        {"/data", "/data/x", true},
        {"/data", "/data2/x", false},
        {"/data", "/DATA/x", false},
        {"/data", "/dat", false},
        {"/data", "/", false},
        {"/", "/", true},
        {"/", "/anything/below", true},
        {"/data/share", "/data", false},
        {"/Data", "/data", false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.folder) + " holds " + row.path);
        EXPECT_EQ(IsInsideFolder(Wide(row.folder), Wide(row.path)), row.inside);
    }
}

// A home folder "share" with folders, a file and links in it, beside a sibling "share2", a
// sibling "SHARE" that differs only in case, and a folder "outside".
class VirtualPaths : public ::testing::Test
{
protected:
    // The links cover each relation to the home: relative and absolute targets inside it, targets
    // outside it (a folder, a file, a missing name), the parent via "..", and linkBack leading
    // from a subfolder to a file in the home. m_home is set last, after the tree exists.
    void SetUp() override
    {
        m_temp.MakeFolder("share/a/b");
        m_temp.MakeFile("share/file.txt", "x");
        m_temp.MakeFolder("share2");
        m_temp.MakeFile("share2/x");
        m_temp.MakeFolder("SHARE");
        m_temp.MakeFile("SHARE/x");
        m_temp.MakeFolder("outside");
        m_temp.MakeFile("outside/secret.txt", "secret");
        m_temp.MakeLink("share/linkIn", "a");
        m_temp.MakeLink("share/linkInAbs", m_temp / "share/a/b");
        m_temp.MakeLink("share/linkOut", m_temp / "outside");
        m_temp.MakeLink("share/linkOutFile", m_temp / "outside/secret.txt");
        m_temp.MakeLink("share/dangling", m_temp / "outside/missing");
        m_temp.MakeLink("share/linkUp", "..");
        m_temp.MakeLink("share/a/linkBack", "../file.txt");
        m_home = Wide(m_temp / "share");
    }

    // The result relative to the home folder ("" for the home itself), or none when refused.
    template <typename Resolver>
    std::optional<std::string> Relative(Resolver resolve, const std::string& virtualPath)
    {
        IDvString_W result;
        // The length is passed explicitly so rows with embedded NUL bytes reach the resolver
        // whole.
        if (!resolve(m_home, virtualPath.data(), static_cast<int32_t>(virtualPath.size()), result))
        {
            // A refusal must leave result empty, so no partial path survives a failed call.
            EXPECT_TRUE(result.IsEmpty());
            return std::nullopt;
        }
        const std::string text = ToUtf8(result);
        const std::string home = m_temp / "share";
        // Every accepted result must start with the home text as given, not with a link-resolved
        // form of it.
        EXPECT_EQ(text.compare(0, home.size(), home), 0) << text;
        // Example: home "/tmp/x/share" and result "/tmp/x/share/a/b" give "a/b"; the +1 skips the
        // separator after the home.
        return text.size() == home.size() ? "" : text.substr(home.size() + 1);
    }

    TempFolder m_temp;
    IDvString_W m_home;
};

struct PathRow
{
    const char* name;
    std::string virtualPath;
    std::optional<std::string> expected; // relative to the home folder; none: refused
};

// The lambdas let Relative take either rule as one template argument; ResolveFolderPath has char
// and char16_t overloads (see AbsentPaths), so naming the function directly would be ambiguous.
const auto kFolderRule = [](const IDvString_W& home, const char* path, int32_t length, IDvString_W& result)
{ return ResolveFolderPath(home, path, length, result); };
const auto kTargetRule = [](const IDvString_W& home, const char* path, int32_t length, IDvString_W& result)
{ return ResolveTargetPath(home, path, length, result); };

// Climbing with ".." is allowed as long as the end stays at or below the home ("../share" is the
// home itself). Missing folders and names below a file are accepted because existence is not
// required. Links keep their names in the result ("linkIn/b") but are judged by where they lead. A
// NUL byte anywhere refuses the path, so text after it cannot hide a climb.
TEST_F(VirtualPaths, FolderRule)
{
    const PathRow rows[] = {
        {"empty names the home", "", ""},
        {"a separator names the home", "/", ""},
        {"two separators", "//", ""},
        {"backslash", "\\", ""},
        {"plain folder", "a", "a"},
        {"trailing separator", "a/", "a"},
        {"backslash separators", "a\\b", "a/b"},
        {"mixed and repeated separators", "\\a//b\\\\", "a/b"},
        {"dot first", "./a", "a"},
        {"a/.. is the home", "a/..", ""},
        {"a/../.. climbs out", "a/../..", std::nullopt},
        {"dot-dot", "..", std::nullopt},
        {"dot-dot back into the home", "../share", ""},
        {"sibling with the home as prefix", "../share2/x", std::nullopt},
        {"sibling differing only in case", "../SHARE/x", std::nullopt},
        {"relative link inside", "linkIn", "linkIn"},
        {"through a link inside", "linkIn/b", "linkIn/b"},
        {"absolute link inside", "linkInAbs", "linkInAbs"},
        {"link outside", "linkOut", std::nullopt},
        {"below a link outside", "linkOut/sub", std::nullopt},
        {"link to the folder above", "linkUp", std::nullopt},
        {"link above that comes back into the home", "linkUp/share/a", "linkUp/share/a"},
        {"dangling link", "dangling", std::nullopt},
        {"below a dangling link", "dangling/x", std::nullopt},
        {"missing folder is not checked", "missing", "missing"},
        {"missing folders below", "missing/deeper", "missing/deeper"},
        {"below a file", "file.txt/x", "file.txt/x"},
        {"NUL byte", std::string("a\0b", 3), std::nullopt},
        {"NUL byte hiding a climb", std::string("a\0/../..", 8), std::nullopt},
    };
    for (const PathRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Relative(kFolderRule, row.virtualPath), row.expected);
    }
}

// The final component must be a real name: "", ".", ".." or a trailing separator is refused, even
// where the folder rule would accept the same text. The folder part follows the folder rule. A
// final link is accepted only when its target lies inside the home, whether that target is a file
// or a folder.
TEST_F(VirtualPaths, TargetRule)
{
    const PathRow rows[] = {
        {"file in the home", "x.txt", "x.txt"},
        {"file below folders", "a/b/c.txt", "a/b/c.txt"},
        {"folders need not exist", "missing/c.txt", "missing/c.txt"},
        {"backslashes and leading separators", "\\a\\b\\c.txt", "a/b/c.txt"},
        {"climb inside the folder part", "a/../x", "x"},
        {"empty final name", "sub/", std::nullopt},
        {"empty", "", std::nullopt},
        {"separators only", "//", std::nullopt},
        {"final dot-dot", "..", std::nullopt},
        {"final dot", ".", std::nullopt},
        {"final dot-dot below a folder", "a/..", std::nullopt},
        {"final dot below a folder", "a/.", std::nullopt},
        {"final dot-dot after backslash", "a\\..", std::nullopt},
        {"folder part outside", "../x", std::nullopt},
        {"sibling differing only in case", "../SHARE/x", std::nullopt},
        {"sibling with the home as prefix", "../share2/x", std::nullopt},
        {"existing file", "file.txt", "file.txt"},
        {"final link inside", "linkIn", "linkIn"},
        {"final link to a file inside", "a/linkBack", "a/linkBack"},
        {"new file through a link inside", "linkIn/new.txt", "linkIn/new.txt"},
        {"new file through a link outside", "linkOut/new.txt", std::nullopt},
        {"final link to a file outside", "linkOutFile", std::nullopt},
        {"final dangling link", "dangling", std::nullopt},
        {"NUL byte", std::string("x\0.txt", 6), std::nullopt},
    };
    for (const PathRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Relative(kTargetRule, row.virtualPath), row.expected);
    }
}

// A null pointer counts as an absent path. The folder rule takes it as the home for both
// overloads, with length 0 or -1. The target rule refuses it, since there is no final name.
TEST_F(VirtualPaths, AbsentPaths)
{
    IDvString_W result;
    ASSERT_TRUE(ResolveFolderPath(m_home, static_cast<const char*>(nullptr), 0, result));
    EXPECT_EQ(ToUtf8(result), m_temp / "share");
    ASSERT_TRUE(ResolveFolderPath(m_home, static_cast<const char16_t*>(nullptr), -1, result));
    EXPECT_EQ(ToUtf8(result), m_temp / "share");
    EXPECT_FALSE(ResolveTargetPath(m_home, nullptr, 0, result));
}

TEST_F(VirtualPaths, WideFolderPathFromXml)
{
    IDvString_W result;
    // A length of -1 on the char16_t overload means the text runs to its terminator; backslashes
    // still separate components.
    ASSERT_TRUE(ResolveFolderPath(m_home, u"a\\b", -1, result));
    EXPECT_EQ(ToUtf8(result), m_temp / "share/a/b");
    EXPECT_FALSE(ResolveFolderPath(m_home, u"..\\SHARE", -1, result));
    const char16_t withNul[] = {u'a', 0, u'b'};
    // The explicit length of 3 makes the inner zero part of the path, which must be refused just
    // as with narrow text.
    EXPECT_FALSE(ResolveFolderPath(m_home, withNul, 3, result));
}

// An empty home refuses even the empty path, so no result is ever built on an unset home.
TEST_F(VirtualPaths, NoHomeFolderRefusesEverything)
{
    IDvString_W empty;
    IDvString_W result;
    EXPECT_FALSE(ResolveFolderPath(empty, "", 0, result));
    EXPECT_FALSE(ResolveFolderPath(empty, "a", 1, result));
    EXPECT_FALSE(ResolveTargetPath(empty, "x.txt", 5, result));
}

// The home is checked on disk: a home folder that does not exist refuses every request, including
// the home itself.
TEST_F(VirtualPaths, VanishedHomeFolderRefusesEverything)
{
    IDvString_W home = Wide(m_temp / "gone");
    IDvString_W result;
    EXPECT_FALSE(ResolveFolderPath(home, "", 0, result));
    EXPECT_FALSE(ResolveTargetPath(home, "x.txt", 5, result));
}

// The result is built on the home text ("homeLink/a/b"). Links inside are compared with where the
// home link leads, so linkIn stays inside and linkOut and linkOutFile stay outside.
TEST_F(VirtualPaths, HomeFolderThatIsALinkIsJudgedByWhereItLeads)
{
    m_temp.MakeLink("homeLink", m_temp / "share");
    const IDvString_W home = Wide(m_temp / "homeLink");
    IDvString_W result;
    ASSERT_TRUE(ResolveFolderPath(home, "a/b", 3, result));
    EXPECT_EQ(ToUtf8(result), m_temp / "homeLink/a/b");
    EXPECT_TRUE(ResolveFolderPath(home, "linkIn", 6, result));
    EXPECT_FALSE(ResolveFolderPath(home, "linkOut", 7, result));
    EXPECT_FALSE(ResolveTargetPath(home, "linkOutFile", 11, result));
}

// Both refusals and successes leave errno as the caller set it, although resolving looks up names
// that are missing. EPERM is set before the success case to show it is not cleared either.
TEST_F(VirtualPaths, RefusalLeavesErrnoAlone)
{
    IDvString_W result;
    errno = 0;
    EXPECT_FALSE(ResolveFolderPath(m_home, "dangling/x", 10, result));
    EXPECT_EQ(errno, 0);
    EXPECT_FALSE(ResolveTargetPath(m_home, "linkOut/new.txt", 15, result));
    EXPECT_EQ(errno, 0);
    errno = EPERM;
    EXPECT_TRUE(ResolveTargetPath(m_home, "missing/c.txt", 13, result));
    EXPECT_EQ(errno, EPERM);
}

// A home folder of "/" shares the whole tree: the root stays the root and everything below it is
// inside.
TEST(VirtualPathsRootHome, RootSharesEverything)
{
    // CanonicalPath must keep "/" rather than strip it as a trailing separator down to an empty
    // string.
    IDvString_W home = Wide("/");
    ASSERT_TRUE(CanonicalPath(home));
    EXPECT_EQ(ToUtf8(home), "/");

    TempFolder temp;
    temp.MakeFolder("sub");
    // temp.Path() is absolute; dropping its leading "/" gives a virtual path relative to the root
    // home.
    const std::string below = temp.Path().substr(1) + "/sub";

    struct Row
    {
        const char* name;
        std::string virtualPath;
        bool folderRule;
        std::optional<std::string> expected;
    };
    // With the root as home, ".." cannot climb any further, so the folder rule gives "/". Only the
    // target rule refuses it, for lacking a final name.
    const Row rows[] = {
        {"empty names the root", "", true, "/"},
        {"dot-dot stays at the root", "..", true, "/"},
        {"a folder below", below, true, "/" + below},
        {"climbing to the root", below + "/../../../../..", true, "/"},
        {"target at the root", "x.txt", false, "/x.txt"},
        {"target below", below + "/new.txt", false, "/" + below + "/new.txt"},
        {"final dot-dot", "..", false, std::nullopt},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        IDvString_W result;
        const int32_t length = static_cast<int32_t>(row.virtualPath.size());
        const bool ok = row.folderRule ? ResolveFolderPath(home, row.virtualPath.data(), length, result)
                                       : ResolveTargetPath(home, row.virtualPath.data(), length, result);
        ASSERT_EQ(ok, row.expected.has_value());
        if (ok)
        {
            EXPECT_EQ(ToUtf8(result), *row.expected);
        }
    }
}

} // namespace
