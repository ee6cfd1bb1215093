#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry_file.h"

struct DvRegKeyState
{
    std::u16string path; // full path, with the root
    bool writable = false;
    // The key's values as of the open, or of the last write through this key.
    std::vector<IDvRegValue> values;
};

namespace
{

constexpr std::u16string_view kRoot = u"HKEY_CURRENT_USER";

struct StorePaths
{
    std::string folder;
    std::string file;
    std::string lock;
    std::string temporary;
};

// $XDG_CONFIG_HOME/pelm-portable-server, or ~/.config/pelm-portable-server. A relative
// XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask.
bool GetStorePaths(StorePaths& paths)
{
    std::string base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
    {
        base = config;
    }
    else
    {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/')
        {
            const passwd* entry = getpwuid(getuid());
            home = entry != nullptr ? entry->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] != '/')
            return false;
        base = std::string(home) + "/.config";
    }
    paths.folder = base + "/pelm-portable-server";
    paths.file = paths.folder + "/registry.reg";
    paths.lock = paths.folder + "/registry.reg.lock";
    paths.temporary = paths.folder + "/registry.reg.tmp";
    return true;
}

// Like mkdir -p, with mode 0700 for the folders it creates.
int MakeFolders(const std::string& folder)
{
    for (size_t pos = 1; pos <= folder.size(); ++pos)
    {
        if (pos != folder.size() && folder[pos] != '/')
            continue;
        const std::string part = folder.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat info
    {
    };
    if (stat(folder.c_str(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// Reads the file into tree. 0 when it was read or does not exist (an empty tree); otherwise the
// error, with the tree empty. Opening does not block on a FIFO, and only a regular file is read.
int ReadTree(const std::string& file, IDvRegTree& tree)
{
    tree = IDvRegTree();
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return error;
    }
    IDvRegTextParser parser;
    std::vector<char> block(64 * 1024);
    int error = 0;
    while (true)
    {
        const ssize_t n = read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        parser.Feed(block.data(), static_cast<size_t>(n));
    }
    close(fd);
    if (error != 0)
        return error;
    tree = std::move(parser.Finish());
    return 0;
}

int WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Replaces the file with the tree's text so that, whatever happens, the file is either the old
// one or the new one: the text goes to a temporary file in the same folder, reaches the disk, and
// is renamed over the file; the folder is synced so the rename itself survives a power loss.
int ReplaceFile(const StorePaths& paths, const IDvRegTree& tree)
{
    const std::string text = tree.Serialize();
    const int fd =
        open(paths.temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0)
        return errno;
    int error = WriteAll(fd, text);
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(paths.temporary.c_str(), paths.file.c_str()) != 0)
        error = errno;
    if (error != 0)
    {
        unlink(paths.temporary.c_str());
        return error;
    }
    const int folder = open(paths.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        // The new file is in place; a folder that cannot be synced (some file systems refuse)
        // does not make the write fail.
        fsync(folder);
        close(folder);
    }
    return 0;
}

// Runs change on the tree as it is in the file now, with every other writer locked out, and
// replaces the file when change reports that it changed something. change returns 0 or the
// operation's error and sets its bool argument when the tree must be written.
template <typename Change> int UpdateTree(Change&& change)
{
    StorePaths paths;
    if (!GetStorePaths(paths))
        return ENOENT;
    int error = MakeFolders(paths.folder);
    if (error != 0)
        return error;
    const int lock = open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (lock < 0)
        return errno;
    while (flock(lock, LOCK_EX) != 0)
    {
        if (errno != EINTR)
        {
            error = errno;
            close(lock);
            return error;
        }
    }
    IDvRegTree tree;
    // A file that exists but cannot be read is never replaced: its values would be lost.
    error = ReadTree(paths.file, tree);
    bool changed = false;
    if (error == 0)
        error = change(tree, changed);
    if (error == 0 && changed)
        error = ReplaceFile(paths, tree);
    close(lock); // releases the lock
    return error;
}

std::u16string FullPath(std::u16string_view subKey)
{
    std::u16string path(kRoot);
    if (!subKey.empty())
    {
        path += u'\\';
        path += subKey;
    }
    return path;
}

bool SubKeyIsValid(const char16_t* subKey)
{
    return subKey != nullptr && (subKey[0] == 0 || RegKeyPathIsStorable(subKey));
}

std::u16string_view NameOf(const char16_t* name)
{
    return name != nullptr ? std::u16string_view(name) : std::u16string_view();
}

} // namespace

int DvRegOpenKey(const char16_t* subKey, DvHKEY* key)
{
    if (key == nullptr)
        return EINVAL;
    *key = nullptr;
    if (!SubKeyIsValid(subKey))
        return EINVAL;
    StorePaths paths;
    IDvRegTree tree;
    if (GetStorePaths(paths))
        ReadTree(paths.file, tree);
    const std::u16string path = FullPath(subKey);
    if (subKey[0] != 0 && !tree.KeyExists(path))
        return kRegNotFound;
    auto* state = new DvRegKeyState{path, false, {}};
    if (IDvRegKeyRecord* record = tree.FindKey(path))
        state->values = record->values;
    *key = state;
    return kRegSuccess;
}

int DvRegCreateKey(const char16_t* subKey, DvHKEY* key)
{
    if (key == nullptr)
        return EINVAL;
    *key = nullptr;
    if (!SubKeyIsValid(subKey))
        return EINVAL;
    const std::u16string path = FullPath(subKey);
    std::vector<IDvRegValue> values;
    const int error = UpdateTree(
        [&](IDvRegTree& tree, bool& changed)
        {
            if (!tree.KeyExists(path))
            {
                tree.CreateKey(path);
                changed = true;
            }
            if (IDvRegKeyRecord* record = tree.FindKey(path))
                values = record->values;
            return 0;
        });
    if (error != 0)
        return error;
    *key = new DvRegKeyState{path, true, std::move(values)};
    return kRegSuccess;
}

int DvRegQueryValue(DvHKEY key, const char16_t* name, uint32_t* type, void* data, uint32_t* size)
{
    if (key == nullptr || (data != nullptr && size == nullptr))
        return EINVAL;
    const std::u16string_view wanted = NameOf(name);
    for (const IDvRegValue& value : key->values)
    {
        if (!RegNamesEqual(value.name, wanted))
            continue;
        const auto needed = static_cast<uint32_t>(value.data.size());
        if (type != nullptr)
            *type = value.type;
        if (data != nullptr)
        {
            if (*size < needed)
            {
                *size = needed;
                return kRegMoreData;
            }
            if (needed > 0)
                std::copy(value.data.begin(), value.data.end(), static_cast<uint8_t*>(data));
        }
        if (size != nullptr)
            *size = needed;
        return kRegSuccess;
    }
    return kRegNotFound;
}

int DvRegSetValue(DvHKEY key, const char16_t* name, uint32_t type, const void* data, uint32_t size)
{
    if (key == nullptr || (data == nullptr && size > 0))
        return EINVAL;
    if (!key->writable)
        return kRegAccessDenied;
    const std::u16string_view valueName = NameOf(name);
    if (!RegNameIsStorable(valueName))
        return EINVAL;
    if (size > kRegMaxValueBytes)
        return EFBIG;
    const auto* bytes = static_cast<const uint8_t*>(data);
    return UpdateTree(
        [&](IDvRegTree& tree, bool& changed)
        {
            IDvRegKeyRecord& record = tree.CreateKey(key->path);
            changed = IDvRegTree::SetValue(record, valueName, type, bytes, size);
            key->values = record.values;
            return 0;
        });
}

int DvRegDeleteValue(DvHKEY key, const char16_t* name)
{
    if (key == nullptr)
        return EINVAL;
    if (!key->writable)
        return kRegAccessDenied;
    const std::u16string_view valueName = NameOf(name);
    return UpdateTree(
        [&](IDvRegTree& tree, bool& changed)
        {
            IDvRegKeyRecord* record = tree.FindKey(key->path);
            if (record == nullptr || !IDvRegTree::DeleteValue(*record, valueName))
            {
                key->values = record != nullptr ? record->values : std::vector<IDvRegValue>();
                return kRegNotFound;
            }
            changed = true;
            key->values = record->values;
            return 0;
        });
}

void DvRegCloseKey(DvHKEY key)
{
    delete key;
}

int IDvRegKey::OpenForReading(const char16_t* subKey)
{
    Close();
    return DvRegOpenKey(subKey, &m_key);
}

int IDvRegKey::OpenForWriting(const char16_t* subKey)
{
    Close();
    return DvRegCreateKey(subKey, &m_key);
}

void IDvRegKey::Close()
{
    DvRegCloseKey(m_key);
    m_key = nullptr;
}
