/*
 * Wraps POSIX path calls so that program paths, kept as IDvString_W, reach the system as UTF-8.
 * StatPath, LstatPath and IsExistingFolder all pass through ToSystemPath, which first rejects
 * embedded U+0000 units.
 */
#include "platform/file_system.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>
#include <vector>

bool ToSystemPath(const IDvString_W& path, IDvString_A& out)
{
    out.Clear();
    const char16_t* units = path.CStr();
    for (int32_t i = 0; i < path.Length(); ++i)
    {
        if (units[i] == 0)
        {
            errno = EINVAL;
            return false;
        }
    }
    out.AppendUtf8(units, path.Length());
    return true;
}

bool RealPath(const char* path, IDvString_A& real)
{
    real.Clear();
    // With a null buffer, realpath allocates the result, which is copied and then freed with
    // std::free.
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr)
        return false;
    real.Assign(resolved);
    std::free(resolved);
    return true;
}

bool StatPath(const IDvString_W& path, struct stat& info)
{
    IDvString_A bytes;
    return ToSystemPath(path, bytes) && ::stat(bytes.CStr(), &info) == 0;
}

bool LstatPath(const IDvString_W& path, struct stat& info)
{
    IDvString_A bytes;
    return ToSystemPath(path, bytes) && ::lstat(bytes.CStr(), &info) == 0;
}

bool IsExistingFolder(const IDvString_W& path)
{
    struct stat info;
    return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool CurrentFolder(IDvString_W& folder)
{
    folder.Clear();
    std::vector<char> buffer(PATH_MAX);
    for (;;)
    {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr)
        {
            folder.AssignFromBytes(buffer.data(), kCodePageUtf8);
            return !folder.IsEmpty();
        }
        if (errno != ERANGE)
            return false;
        // ERANGE means the path did not fit. The buffer doubles from PATH_MAX to twice that and so
        // on, until getcwd succeeds or fails for another reason.
        buffer.resize(buffer.size() * 2);
    }
}
