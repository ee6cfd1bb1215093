#pragma once

// The path rules against a fixed home folder with sub-folders, a file and symbolic links that
// stay inside, lead outside, dangle or loop. Every accepted result must be canonical and lie
// inside the home folder by its text and by its real location: where it exists it resolves
// inside the home folder's real location; where it does not, its nearest existing ancestor does
// and nothing on the way is a link that leads nowhere (creating through it would write wherever
// it points).
//
// Input: one byte that picks the operation, then the virtual path (UTF-8 bytes, or UTF-16 units
// in byte pairs for the UTF-16 folder rule, or a local path for CanonicalPath).

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/dv_string.h"
#include "fuzz/fuzz_support.h"
#include "service/virtual_paths.h"

namespace pelm_fuzz
{

namespace virtual_paths
{

inline std::u16string Units(const IDvString_W& text)
{
    return std::u16string(text.CStr(), static_cast<size_t>(text.Length()));
}

inline std::string Utf8(const std::u16string& text)
{
    IDvString_A bytes;
    bytes.AppendUtf8(text.data(), static_cast<int32_t>(text.size()));
    return std::string(bytes.CStr(), static_cast<size_t>(bytes.Length()));
}

inline IDvString_W Wide(const std::string& utf8)
{
    IDvString_W wide;
    wide.AssignFromUtf8(utf8.data(), static_cast<int32_t>(utf8.size()));
    return wide;
}

// The fixed tree, made once per process under the system's temporary folder and removed when
// the process ends:
//   <base>/home/docs/deep/            <base>/home/docs/file.txt
//   <base>/home/inlink -> docs        <base>/home/docs/up -> ..         (inside)
//   <base>/home/outlink -> ../outside <base>/home/abslink -> <base>/outside
//   <base>/home/docs/upup -> ../..    <base>/home/rootlink -> /         (outside)
//   <base>/home/dangling -> ../missing/x                                 (nowhere)
//   <base>/home/loop -> loop                                             (a loop)
//   <base>/outside/secret/            <base>/home2/                      (a name sharing the prefix)
class Fixture
{
public:
    static const Fixture& Get()
    {
        static const Fixture fixture;
        return fixture;
    }

    IDvString_W home;
    std::string homeBytes;
    std::string realHome;
    std::string currentFolder;

private:
    Fixture()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/pelm-fuzz-paths-XXXXXX";
        PELM_FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        char resolved[PATH_MAX];
        PELM_FUZZ_CHECK(realpath(pattern.c_str(), resolved) != nullptr);
        m_base = resolved;
        homeBytes = m_base + "/home";
        std::error_code error;
        for (const std::string& folder :
             {homeBytes + "/docs/deep", m_base + "/outside/secret", m_base + "/home2"})
            PELM_FUZZ_CHECK_MSG(std::filesystem::create_directories(folder, error), folder);
        std::ofstream(homeBytes + "/docs/file.txt").put('x');
        const std::pair<const char*, std::string> links[] = {
            {"inlink", "docs"},           {"docs/up", ".."},
            {"outlink", "../outside"},    {"abslink", m_base + "/outside"},
            {"docs/upup", "../.."},       {"rootlink", "/"},
            {"dangling", "../missing/x"}, {"loop", "loop"},
        };
        for (const auto& [name, target] : links)
            PELM_FUZZ_CHECK(symlink(target.c_str(), (homeBytes + "/" + name).c_str()) == 0);
        home = Wide(homeBytes);
        realHome = homeBytes;
        PELM_FUZZ_CHECK(getcwd(resolved, sizeof resolved) != nullptr);
        currentFolder = resolved;
        // The name is stored before the exit handler is registered, so that it is destroyed
        // after the handler has run.
        BaseToRemove() = m_base;
        std::atexit(Remove);
    }

    static std::string& BaseToRemove()
    {
        static std::string base;
        return base;
    }

    // Links are removed, never followed.
    static void Remove()
    {
        std::error_code ignored;
        if (!BaseToRemove().empty())
            std::filesystem::remove_all(BaseToRemove(), ignored);
    }

    std::string m_base;
};

inline bool Canonical(const std::u16string& path)
{
    if (path.empty() || path[0] != u'/')
        return false;
    if (path == u"/")
        return true;
    if (path.back() == u'/')
        return false;
    size_t start = 1;
    while (start <= path.size())
    {
        size_t end = path.find(u'/', start);
        if (end == std::u16string::npos)
            end = path.size();
        const std::u16string segment = path.substr(start, end - start);
        if (segment.empty() || segment == u"." || segment == u"..")
            return false;
        start = end + 1;
    }
    return true;
}

inline bool TextInside(const std::string& folder, const std::string& path)
{
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

inline void CheckInside(const IDvString_W& result)
{
    const Fixture& fixture = Fixture::Get();
    const std::u16string units = Units(result);
    PELM_FUZZ_CHECK(units.find(u'\0') == std::u16string::npos);
    PELM_FUZZ_CHECK_MSG(Canonical(units), Utf8(units));
    std::string path = Utf8(units);
    PELM_FUZZ_CHECK_MSG(TextInside(fixture.homeBytes, path), path);

    // By real location: the path itself where it exists, else its nearest existing ancestor.
    for (;;)
    {
        char real[PATH_MAX];
        if (realpath(path.c_str(), real) != nullptr)
        {
            PELM_FUZZ_CHECK_MSG(TextInside(fixture.realHome, real), Utf8(units) + " is at " + real);
            return;
        }
        PELM_FUZZ_CHECK_MSG(errno == ENOENT || errno == ENOTDIR,
                            Utf8(units) + ": errno " + std::to_string(errno));
        struct stat info;
        PELM_FUZZ_CHECK_MSG(lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode),
                            Utf8(units) + " goes through a dangling link at " + path);
        const size_t slash = path.rfind('/');
        PELM_FUZZ_CHECK(slash != std::string::npos && slash > 0);
        path.resize(slash);
    }
}

// "." and empty names dropped, ".." removes the name before it and stays at the root.
inline std::u16string ExpectedCanonical(const std::u16string& path)
{
    std::vector<std::u16string> names;
    size_t start = 0;
    while (start <= path.size())
    {
        size_t end = path.find(u'/', start);
        if (end == std::u16string::npos)
            end = path.size();
        const std::u16string name = path.substr(start, end - start);
        if (name == u"..")
        {
            if (!names.empty())
                names.pop_back();
        }
        else if (!name.empty() && name != u".")
        {
            names.push_back(name);
        }
        start = end + 1;
    }
    std::u16string out;
    for (const std::u16string& name : names)
        out += u"/" + name;
    return out.empty() ? u"/" : out;
}

inline void CheckCanonicalPath(const std::string& bytes)
{
    IDvString_W path = Wide(bytes);
    const std::u16string input = Units(path);
    const bool ok = CanonicalPath(path);
    PELM_FUZZ_CHECK(ok == !input.empty());
    if (!ok)
    {
        PELM_FUZZ_CHECK(path.IsEmpty() || Units(path) == input);
        return;
    }
    const std::u16string result = Units(path);
    PELM_FUZZ_CHECK_MSG(Canonical(result), Utf8(result));
    const std::u16string absolute =
        input[0] == u'/' ? input : Units(Wide(Fixture::Get().currentFolder)) + u"/" + input;
    PELM_FUZZ_CHECK_MSG(result == ExpectedCanonical(absolute), Utf8(result));

    IDvString_W again;
    again.Assign(path);
    PELM_FUZZ_CHECK(CanonicalPath(again) && Units(again) == result);
}

} // namespace virtual_paths

inline int FuzzVirtualPaths(const uint8_t* data, size_t size)
{
    using namespace virtual_paths;
    if (size == 0)
        return 0;
    const Fixture& fixture = Fixture::Get();
    const uint8_t operation = data[0] % 4;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto length = static_cast<int32_t>(bytes.size());

    const int savedErrno = errno = 1234;
    IDvString_W result;
    bool accepted = false;
    switch (operation)
    {
    case 0:
        accepted = ResolveFolderPath(fixture.home, bytes.data(), length, result);
        break;
    case 1:
    {
        std::u16string units;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                           (static_cast<uint8_t>(bytes[i + 1]) << 8));
        accepted = ResolveFolderPath(fixture.home, units.data(), static_cast<int32_t>(units.size()), result);
        break;
    }
    case 2:
        accepted = ResolveTargetPath(fixture.home, bytes.data(), length, result);
        break;
    default:
        CheckCanonicalPath(bytes);
        return 0;
    }
    PELM_FUZZ_CHECK(errno == savedErrno);
    if (!accepted)
    {
        PELM_FUZZ_CHECK(result.IsEmpty());
        return 0;
    }
    CheckInside(result);
    if (operation == 2)
        PELM_FUZZ_CHECK(Units(result) != Units(fixture.home));
    return 0;
}

} // namespace pelm_fuzz
