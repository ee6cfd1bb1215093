// "list": the entries of one folder below the home folder as an XML document.

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

#include "platform/file_system.h"
#include "platform/notify_target.h"
#include "service/service_pelm.h"
#include "service/virtual_paths.h"
#include "xml/xml_element.h"

namespace
{
struct ElementDeleter
{
    void operator()(XmlElement* element) const { DestroyElement(element); }
};
using ElementPtr = std::unique_ptr<XmlElement, ElementDeleter>;

struct FolderCloser
{
    void operator()(DIR* folder) const { closedir(folder); }
};
using FolderPtr = std::unique_ptr<DIR, FolderCloser>;

// The listed folder relative to the home folder, "/" separated, without leading or trailing
// separator; empty for the home folder itself.
void RelativeFolder(const IDvString_W& home, const IDvString_W& folder, IDvString_W& relative)
{
    const char16_t* units = folder.CStr();
    int32_t end = folder.Length();
    while (end > 0 && units[end - 1] == u'/')
        --end;
    int32_t start = home.Length() < end ? home.Length() : end;
    while (start < end && units[start] == u'/')
        ++start;
    relative.Assign(units + start, end - start);
}

// The entries of folder, each added first under root, so the document lists them in the reverse
// of the order the file system gives. Hidden entries (names beginning with ".") are left out, and
// so are symbolic links whose target is missing or lies outside the home folder: the client
// could not use them, and their target's size and time are not the share's to show.
void AddEntries(const IDvString_W& home, const IDvString_W& folder, bool foldersOnly, XmlElement* root)
{
    IDvString_A folderBytes;
    if (!ToSystemPath(folder, folderBytes))
        return;
    FolderPtr dir(opendir(folderBytes.CStr()));
    if (dir == nullptr)
        return;
    const int fd = dirfd(dir.get());

    IDvString_A realHome;
    bool realHomeKnown = false;
    IDvString_A linkPath;
    IDvString_W name;
    while (const dirent* entry = readdir(dir.get()))
    {
        const char* entryName = entry->d_name;
        if (entryName[0] == '.')
            continue;
        struct stat info;
        if (fstatat(fd, entryName, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(info.st_mode))
        {
            if (!realHomeKnown && !(realHomeKnown = RealHomeLocation(home, realHome)))
                continue;
            linkPath.Assign(folderBytes.CStr(), folderBytes.Length());
            if (linkPath.Length() == 0 || linkPath[linkPath.Length() - 1] != '/')
                linkPath.Append("/");
            linkPath.Append(entryName);
            if (!ResolvesInside(realHome, linkPath.CStr()) || fstatat(fd, entryName, &info, 0) != 0)
                continue;
        }
        const bool isFolder = S_ISDIR(info.st_mode);
        if (foldersOnly && !isFolder)
            continue;

        XmlElement* item = AddItem(root);
        if (item == nullptr)
            return;
        name.AssignFromUtf8(entryName, static_cast<int32_t>(std::strlen(entryName)));
        SetAttribute(item, u"Name", name.CStr());
        if (isFolder)
            SetIntAttribute(item, u"Size", 0);
        else
            SetSizeAttribute(item, static_cast<int64_t>(info.st_size));
        SetIntAttribute(item, u"Type", isFolder ? 1 : 0);
        // Seconds since 1970 reduced to their low 32 bits: a time before 1970 is a large number.
        SetTimestampAttribute(item, static_cast<uint32_t>(static_cast<uint64_t>(info.st_mtim.tv_sec)));
    }
}
} // namespace

void IDvService_PELM::CmdList()
{
    ElementPtr document(CreateElement(u"PelmResponse"));
    XmlElement* root = FindPath(document.get(), nullptr, u"PelmResponse", true);
    if (root == nullptr)
    {
        SendStatusPage(404);
        return;
    }

    const bool foldersOnly = IntParam("onlyfolders", 0) == 1;

    int32_t pathLength = 0;
    const char* path = ParamValue("path", pathLength);
    IDvString_W folder;
    if (!ResolveFolderPath(path, pathLength, folder) || !IsExistingFolder(folder))
    {
        SendStatusPage(404);
        return;
    }

    // The host's file view follows a full listing, not a client that only walks the folder tree.
    if (!foldersOnly && m_notifyWindow != nullptr)
        m_notifyWindow->Send(PANEL_SHOW_FOLDER, reinterpret_cast<intptr_t>(&folder));

    IDvString_W currentPath;
    RelativeFolder(m_homeFolder, folder, currentPath);
    SetAttribute(root, u"CurrentPath", currentPath.CStr());

    AddEntries(m_homeFolder, folder, foldersOnly, root);
    SendXmlReply(200, root);
}
