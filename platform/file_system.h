#pragma once

#include <sys/stat.h>

#include "core/dv_string.h"

// Small file-system helpers. Paths are IDvString_W inside the program and UTF-8 bytes for the
// system. Every helper reports failure through its result and leaves errno from the failing call.

// The UTF-8 form of path for a system call. False, with errno EINVAL, when the path holds a
// U+0000 unit: the system would read the path only up to it, not the path that was checked.
bool ToSystemPath(const IDvString_W& path, IDvString_A& out);

// realpath(3): the absolute path with every symbolic link, "." and ".." resolved. The path must
// exist.
bool RealPath(const char* path, IDvString_A& real);

bool StatPath(const IDvString_W& path, struct stat& info);
bool LstatPath(const IDvString_W& path, struct stat& info);

// True when path names an existing folder, or a symbolic link to one.
bool IsExistingFolder(const IDvString_W& path);

// The process's current directory.
bool CurrentFolder(IDvString_W& folder);
