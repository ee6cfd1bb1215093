// "create-folder": makes one folder below the home folder.

#include <cerrno>
#include <sys/stat.h>

#include "platform/file_system.h"
#include "service/service_pelm.h"

void IDvService_PELM::CmdCreateFolder()
{
    // A refused path leaves errno at 0: the 500 reply without a body.
    errno = 0;
    int32_t pathLength = 0;
    const char* path = ParamValue("path", pathLength);
    IDvString_W folder;
    if (!ResolveTargetPath(path, pathLength, folder))
    {
        SendErrorReply(errno);
        return;
    }

    // Creating a folder that exists succeeds. Only the last level is made: a missing parent is an
    // error the client should see, not something to fill in.
    if (IsExistingFolder(folder))
    {
        SendStatusPage(200);
        return;
    }
    IDvString_A bytes;
    errno = 0;
    if (!ToSystemPath(folder, bytes) || ::mkdir(bytes.CStr(), 0777) != 0)
    {
        SendErrorReply(errno);
        return;
    }
    SendStatusPage(200);
}
