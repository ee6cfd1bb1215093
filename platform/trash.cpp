#include "platform/trash.h"

#include <filesystem>
#include <gio/gio.h>

#include "platform/file_system.h"

TrashOutcome MoveToTrash(const IDvString_W& path)
{
    IDvString_A bytes;
    if (!ToSystemPath(path, bytes) || bytes.IsEmpty())
        return TrashOutcome::Failed;

    // The local file system directly: no GIO modules are loaded, so no desktop service (gvfs, the
    // session bus) is needed or started on a headless machine.
    GFile* file = g_vfs_get_file_for_path(g_vfs_get_local(), bytes.CStr());
    if (file == nullptr)
        return TrashOutcome::Failed;
    GError* error = nullptr;
    const bool trashed = g_file_trash(file, nullptr, &error) != FALSE;
    g_object_unref(file);
    if (trashed)
        return TrashOutcome::Trashed;

    // NOT_SUPPORTED is GIO's answer for a volume without a usable trash; every other error (no
    // permission, a busy item) leaves the item where it is.
    const bool noTrash = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) != FALSE;
    g_clear_error(&error);
    if (!noTrash)
        return TrashOutcome::Failed;
    return RemovePermanently(path) ? TrashOutcome::RemovedPermanently : TrashOutcome::Failed;
}

bool RemovePermanently(const IDvString_W& path)
{
    IDvString_A bytes;
    if (!ToSystemPath(path, bytes) || bytes.IsEmpty())
        return false;
    // remove_all takes a link for what it is and never descends through one.
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(bytes.CStr()), error);
    return !error;
}
