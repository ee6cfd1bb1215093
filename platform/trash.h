#pragma once

#include "core/dv_string.h"

// Deleting the way the desktop does: into the freedesktop.org trash, where the file manager can
// restore an item to where it came from. Never asks anything and shows nothing on the host.

enum class TrashOutcome
{
    // The item is in the trash of its volume (Trash/files) with its .trashinfo (Trash/info).
    Trashed,
    // The item's volume has no usable trash (a tmpfs, a system mount): it was removed for good.
    RemovedPermanently,
    // The item is still there, or part of a folder's content is (a permanent removal that stopped
    // half way).
    Failed,
};

// Deletes one file, one folder with everything in it, or one symbolic link (the link itself,
// never what it points to). path is absolute; it is used as it stands, so the caller must have
// checked that it is the item it means to delete. The home trash lies under $XDG_DATA_HOME
// (default ~/.local/share) and serves items on the volume of $HOME; other volumes use their own
// .Trash-<uid> folder at their top. Both are read once per process, at the first call.
TrashOutcome MoveToTrash(const IDvString_W& path);

// Removes path for good: a folder with all its content, links as links (a link inside a folder is
// removed, what it points to is left alone). True when nothing remains at path, also when nothing
// was there.
bool RemovePermanently(const IDvString_W& path);
