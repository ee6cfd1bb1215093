/*
 * Maps client virtual paths onto the home folder in three stages: the virtual text is normalized,
 * made canonical by text alone, and then checked by its real location with symbolic links
 * resolved. Both public resolvers run the folder rule through ResolveFolderRest, and
 * ResolveTargetPath also uses it for the part before the final name, so both rules pass the same
 * text and real-location checks. The resolvers and the real-location checks each hold an
 * ErrnoKeeper, so a failing RealPath or lstat inside them leaves errno as the caller had it.
 */
#include "service/virtual_paths.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "platform/file_system.h"

namespace
{
// Keeps errno across path resolution: the commands pass the error of the call that failed them
// to the error reply, and a refused path must carry none.
class ErrnoKeeper
{
public:
    ErrnoKeeper() : m_saved(errno) {}
    ~ErrnoKeeper() { errno = m_saved; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int m_saved;
};

template <typename Unit> bool EndsWithSlash(const Unit* text, int32_t length)
{
    return length > 0 && text[length - 1] == '/';
}

template <typename Unit>
bool Contains(const Unit* folder, int32_t folderLength, const Unit* path, int32_t pathLength)
{
    // An empty folder holds nothing, and a path shorter than the folder cannot begin with it.
    if (folderLength == 0 || pathLength < folderLength)
        return false;
    if (std::memcmp(folder, path, static_cast<size_t>(folderLength) * sizeof(Unit)) != 0)
        return false;
    // The character after the shared prefix must be a separator: "/data" against "/data2/x"
    // matches five units, but path[5] is '2', so it is refused. A folder of "/" ends with a slash
    // and so holds every absolute path.
    return pathLength == folderLength || EndsWithSlash(folder, folderLength) || path[folderLength] == '/';
}

template <typename Unit> bool HoldsZero(const Unit* text, int32_t length)
{
    // Scans the given length rather than stopping at a terminator, so a 0 that a zero-terminated
    // view would hide is still found.
    for (int32_t i = 0; i < length; ++i)
    {
        if (text[i] == 0)
            return true;
    }
    return false;
}

// The virtual path with "\" turned into "/" and its leading separators dropped.
void NormalizeVirtual(const char16_t* text, int32_t length, IDvString_W& out)
{
    // For example, "//\\docs\\x" skips three separators and becomes "docs/x".
    int32_t start = 0;
    while (start < length && (text[start] == u'/' || text[start] == u'\\'))
        ++start;
    out.Clear();
    out.Reserve(length - start);
    out.Assign(text + start, length - start);
    char16_t* units = out.GetBuffer(out.Length());
    for (int32_t i = 0; i < out.Length(); ++i)
    {
        if (units[i] == u'\\')
            units[i] = u'/';
    }
}

void AppendChild(IDvString_W& path, const char16_t* name, int32_t length)
{
    // Avoids a doubled separator when the path is the root: home "/" and name "x" give "/x".
    if (!EndsWithSlash(path.CStr(), path.Length()))
        path.AppendChar(u'/');
    path.Append(name, length);
}

// The folder rule from its normalized rest (no leading separator) on. Assumes an ErrnoKeeper.
bool ResolveFolderRest(const IDvString_W& home, const char16_t* rest, int32_t restLength, IDvString_W& result)
{
    result.Assign(home);
    if (restLength > 0)
    {
        AppendChild(result, rest, restLength);
        // Canonicalizing after the append lets a ".." in the rest climb out, which the text test
        // then catches: home "/srv/share" with rest "../x" becomes "/srv/x", which is not inside.
        if (!CanonicalPath(result) || !IsInsideFolder(home, result))
        {
            result.Clear();
            return false;
        }
    }
    // Runs even for an empty rest, so a home whose real location cannot be resolved refuses every
    // path.
    if (!IsRealLocationInside(home, result))
    {
        result.Clear();
        return false;
    }
    return true;
}

bool ResolveFolderWide(const IDvString_W& home, const char16_t* text, int32_t length, IDvString_W& result)
{
    result.Clear();
    // An empty home means the shared folder is unknown, so nothing resolves.
    if (home.IsEmpty())
        return false;
    if (HoldsZero(text, length))
        return false;
    IDvString_W rest;
    NormalizeVirtual(text, length, rest);
    return ResolveFolderRest(home, rest.CStr(), rest.Length(), result);
}
} // namespace

bool CanonicalPath(IDvString_W& path)
{
    int32_t length = path.Length();
    // Trailing separators are cut by length only; "///" reaches length 0 while the string is not
    // empty, which gives the root.
    while (length > 0 && path[length - 1] == u'/')
        --length;
    if (length == 0)
    {
        // Nothing but separators is the root itself; nothing at all is no path.
        if (path.IsEmpty())
            return false;
        path.Assign(u"/");
        return true;
    }

    IDvString_W full;
    if (path[0] != u'/')
    {
        // A relative path is prefixed with the current folder and a separator before the
        // components are walked.
        if (!CurrentFolder(full))
            return false;
        full.AppendChar(u'/');
    }
    full.Append(path.CStr(), length);

    // Each component is written as "/" and its name; ".." returns to the length before the
    // component it removes, and above the root it stays at the root.
    const char16_t* units = full.CStr();
    const int32_t fullLength = full.Length();
    IDvString_W out;
    out.Reserve(fullLength);
    // For each component kept in out, the length of out before that component; a ".." truncates
    // back to the last entry. "/data/./a/../b" records 0 for "data" and 5 for "a", so ".." cuts
    // "/data/a" back to "/data" before "b" is added.
    std::vector<int32_t> starts;
    int32_t i = 0;
    while (i < fullLength)
    {
        while (i < fullLength && units[i] == u'/')
            ++i;
        const int32_t begin = i;
        while (i < fullLength && units[i] != u'/')
            ++i;
        const int32_t n = i - begin;
        if (n == 0 || (n == 1 && units[begin] == u'.'))
            continue;
        if (n == 2 && units[begin] == u'.' && units[begin + 1] == u'.')
        {
            // With no component recorded, a ".." above the root is dropped.
            if (!starts.empty())
            {
                out.SetLength(starts.back());
                starts.pop_back();
            }
            continue;
        }
        starts.push_back(out.Length());
        out.AppendChar(u'/');
        out.Append(units + begin, n);
    }
    // Every component removed, as in "/..", leaves the root.
    if (out.IsEmpty())
        out.Assign(u"/");
    path = std::move(out);
    return true;
}

bool IsInsideFolder(const IDvString_W& folder, const IDvString_W& path)
{
    return Contains(folder.CStr(), folder.Length(), path.CStr(), path.Length());
}

bool RealHomeLocation(const IDvString_W& home, IDvString_A& realHome)
{
    ErrnoKeeper keeper;
    IDvString_A homeBytes;
    return ToSystemPath(home, homeBytes) && RealPath(homeBytes.CStr(), realHome);
}

bool ResolvesInside(const IDvString_A& realHome, const char* path)
{
    ErrnoKeeper keeper;
    IDvString_A real;
    // A path that RealPath cannot resolve, such as a dangling link, fails here and counts as
    // outside.
    return RealPath(path, real) && Contains(realHome.CStr(), realHome.Length(), real.CStr(), real.Length());
}

bool IsRealLocationInside(const IDvString_W& home, const IDvString_W& path)
{
    ErrnoKeeper keeper;
    IDvString_A realHome;
    if (!RealHomeLocation(home, realHome))
        return false;

    IDvString_A probe;
    // Only an absolute system path can be walked up toward the root.
    if (!ToSystemPath(path, probe) || probe.Length() == 0 || probe[0] != '/')
        return false;
    IDvString_A real;
    for (;;)
    {
        if (RealPath(probe.CStr(), real))
            return Contains(realHome.CStr(), realHome.Length(), real.CStr(), real.Length());
        // What is missing cannot lead anywhere, and what cannot be searched cannot be used by the
        // operation that follows either: judge by the parent. Any other failure is a refusal.
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR && error != EACCES)
            return false;
        struct stat info;
        // The path failed to resolve, yet lstat sees a link: it is dangling, and creating through
        // it would write where it points.
        if (::lstat(probe.CStr(), &info) == 0 && S_ISLNK(info.st_mode))
            return false;
        // Drops the last component: "/srv/share/new/f" becomes "/srv/share/new", and "/x" gives
        // cut 0 and so the root "/".
        int32_t cut = probe.Length() - 1;
        while (cut > 0 && probe[cut] != '/')
            --cut;
        // The root itself failed to resolve, and it has no parent to judge by.
        if (probe.Length() == 1)
            return false;
        probe.SetLength(cut == 0 ? 1 : cut);
    }
}

bool ResolveFolderPath(const IDvString_W& home, const char* virtualPath, int32_t length, IDvString_W& result)
{
    ErrnoKeeper keeper;
    result.Clear();
    if (home.IsEmpty())
        return false;
    // A null path counts as empty and so names home; a negative length is measured with strlen.
    if (virtualPath == nullptr)
        length = 0;
    else if (length < 0)
        length = static_cast<int32_t>(std::strlen(virtualPath));
    // The zero check runs on the UTF-8 bytes before conversion, and ResolveFolderWide checks the
    // converted units again.
    if (HoldsZero(virtualPath, length))
        return false;
    IDvString_W wide;
    wide.AssignFromUtf8(virtualPath, length);
    return ResolveFolderWide(home, wide.CStr(), wide.Length(), result);
}

bool ResolveFolderPath(const IDvString_W& home, const char16_t* virtualPath, int32_t length,
                       IDvString_W& result)
{
    ErrnoKeeper keeper;
    if (virtualPath == nullptr)
        length = 0;
    else if (length < 0)
        length = DvWideLength(virtualPath);
    return ResolveFolderWide(home, virtualPath, length, result);
}

bool ResolveTargetPath(const IDvString_W& home, const char* virtualPath, int32_t length, IDvString_W& result)
{
    ErrnoKeeper keeper;
    result.Clear();
    // Unlike the folder rule, a null or empty path is refused here, because a target needs a final
    // name.
    if (home.IsEmpty() || virtualPath == nullptr)
        return false;
    if (length < 0)
        length = static_cast<int32_t>(std::strlen(virtualPath));
    if (length == 0 || HoldsZero(virtualPath, length))
        return false;

    IDvString_W wide;
    wide.AssignFromUtf8(virtualPath, length);
    IDvString_W rest;
    NormalizeVirtual(wide.CStr(), wide.Length(), rest);
    if (rest.IsEmpty())
        return false;

    const char16_t* units = rest.CStr();
    // lastSlash stays -1 when there is no separator. For "a/b/c.txt" it is 3, so the name is
    // "c.txt" and the folder part is "a/b".
    int32_t lastSlash = rest.Length() - 1;
    while (lastSlash >= 0 && units[lastSlash] != u'/')
        --lastSlash;
    const char16_t* name = units + lastSlash + 1;
    const int32_t nameLength = rest.Length() - lastSlash - 1;
    if (nameLength == 0 || (nameLength == 1 && name[0] == u'.') ||
        (nameLength == 2 && name[0] == u'.' && name[1] == u'.'))
        return false;

    if (lastSlash >= 0)
    {
        if (!ResolveFolderRest(home, units, lastSlash, result))
            return false;
    }
    else
    {
        result.Assign(home);
    }
    AppendChild(result, name, nameLength);
    // The last check covers the appended name too, so an existing link of that name that leads
    // outside, or leads nowhere, is refused.
    if (!IsRealLocationInside(home, result))
    {
        result.Clear();
        return false;
    }
    return true;
}
