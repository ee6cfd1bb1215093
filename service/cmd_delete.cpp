// "delete": moves the items an XML request body names out of one folder into the desktop trash.

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "platform/file_system.h"
#include "platform/trash.h"
#include "service/service_pelm.h"
#include "service/virtual_paths.h"
#include "xml/xml_element.h"

namespace
{
// The longest delete body accepted. A list of names is small; a body beyond this is refused before
// a byte of it is stored, so one request cannot take the host's memory.
constexpr int64_t kMaxDeleteBody = int64_t{64} * 1024 * 1024;

struct ElementDeleter
{
    void operator()(XmlElement* element) const { DestroyElement(element); }
};
using ElementPtr = std::unique_ptr<XmlElement, ElementDeleter>;

bool SamePath(const IDvString_W& a, const IDvString_W& b)
{
    return a.Length() == b.Length() &&
           std::memcmp(a.CStr(), b.CStr(), static_cast<size_t>(a.Length()) * sizeof(char16_t)) == 0;
}

bool IsItemElement(const XmlElement* element)
{
    static constexpr char16_t kItem[] = u"Item";
    return element->m_name.Length() == 4 &&
           std::memcmp(element->m_name.CStr(), kItem, 4 * sizeof(char16_t)) == 0;
}

// The item named name in folder, made canonical, when it may be deleted: inside the home folder by
// its text and its real location, neither the folder itself nor the home folder, and existing.
// "\" in a name is a separator, as in every virtual path, so "..\other" climbs like "../other".
bool ItemToDelete(const IDvString_W& home, const IDvString_W& folder, const char16_t* name, IDvString_W& item)
{
    item.Assign(folder);
    if (item.IsEmpty() || item[item.Length() - 1] != u'/')
        item.AppendChar(u'/');
    const int32_t nameStart = item.Length();
    item.Append(name);
    char16_t* units = item.GetBuffer(item.Length());
    for (int32_t i = nameStart; i < item.Length(); ++i)
    {
        if (units[i] == u'\\')
            units[i] = u'/';
    }

    if (!CanonicalPath(item) || !IsInsideFolder(home, item))
        return false;
    // "." or "sub/.." would name the folder itself and an empty name with "Path" empty the home
    // folder: deleting either is not deleting an item of the folder, and would empty the share.
    if (SamePath(item, folder) || SamePath(item, home))
        return false;
    if (!IsRealLocationInside(home, item))
        return false;
    struct stat info;
    return LstatPath(item, info);
}
} // namespace

void IDvService_PELM::CmdDelete()
{
    errno = 0;
    const int64_t contentLength = m_request.contentLength;
    if (contentLength > kMaxDeleteBody)
    {
        // The body stays unread on the socket, so this connection cannot carry another request.
        m_request.closing = true;
        SendErrorReply(EMSGSIZE);
        return;
    }

    // One reservation for the announced length: the reader never delivers more, so no run makes
    // the buffer grow. Without a Content-Length the body runs until the peer closes, which the
    // reader reports as a failure whatever came before: such a body is counted, bounded, and not
    // kept.
    IDvString_A body;
    const bool keep = contentLength >= 0;
    if (contentLength > 0)
        body.Reserve(static_cast<int32_t>(contentLength));
    int64_t received = 0;
    const bool complete = ReadRequestBody(
        [&](const char* bytes, int32_t length)
        {
            received += length;
            if (received > kMaxDeleteBody)
            {
                errno = EMSGSIZE;
                return false;
            }
            if (keep)
                body.Append(bytes, length);
            return true;
        });
    if (!complete)
    {
        SendErrorReply(errno);
        return;
    }
    // From here on only a failing system call has an error to report.
    errno = 0;

    XmlElement* parsed = nullptr;
    ParseXml(body, parsed);
    ElementPtr document(parsed);
    const XmlElement* request = FindPath(document.get(), nullptr, u"PelmRequest", false);
    if (request == nullptr)
    {
        SendErrorReply(errno);
        return;
    }

    IDvString_W folder;
    if (!ResolveFolderPath(GetAttribute(request, u"Path"), folder))
    {
        SendErrorReply(errno);
        return;
    }

    IDvString_W item;
    for (const XmlElement* child = request->m_firstChild; child != nullptr; child = child->m_nextSibling)
    {
        if (!IsItemElement(child))
            continue;
        const char16_t* name = GetAttribute(child, u"Name");
        if (name == nullptr || name[0] == 0)
            continue;
        if (!ItemToDelete(m_homeFolder, folder, name, item))
            continue;
        // The first item that cannot be deleted ends the command; those before stay deleted.
        if (MoveToTrash(item) == TrashOutcome::Failed)
        {
            SendErrorReply(EACCES);
            return;
        }
    }
    SendStatusPage(200);
}
