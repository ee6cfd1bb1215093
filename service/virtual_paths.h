#pragma once

#include <cstdint>

#include "core/dv_string.h"

// The mapping of the API's virtual paths onto the home folder.
//
// Local paths are absolute with "/" as separator. Virtual paths from clients are relative to the
// home folder and accept "/" and "\" as separators; leading separators are ignored. Every
// comparison of local paths is exact: file names on Linux are case-sensitive, so a sibling folder
// named like the home folder in other letters is another folder.
//
// A path is inside the home folder only when it is inside both by its text and by its real
// location (symbolic links resolved): a link in the share that leads outside it is refused like
// a path outside it, while links that stay inside work. A home folder of "/" shares the whole
// tree. A path that holds a 0 byte or unit is refused: the system would use the path cut short
// at it, not the path that was checked.
//
// The resolvers leave errno as they found it, so a refused path carries no system error, and on
// failure leave the result empty.

// Removes trailing "/" and makes the path absolute against the current directory, dropping "."
// and ".." components and repeated separators, without touching the file system. The root
// stays the root. False for an empty path or when the current directory is unknown.
//   "/data/share/"   -> "/data/share"
//   "/data/./a/../b" -> "/data/b"
//   "/.."            -> "/"
//   "///"            -> "/"
//   "docs"           -> "<current directory>/docs"
bool CanonicalPath(IDvString_W& path);

// The containment test: path equals folder, or begins with it and continues after a "/". Both
// are canonical. "/data" holds "/data" and "/data/x", not "/data2/x" nor "/DATA/x"; "/" holds
// every absolute path.
bool IsInsideFolder(const IDvString_W& folder, const IDvString_W& path);

// True when the real location of path lies inside the real location of home (both canonical).
// A path that does not exist yet is judged by its nearest existing ancestor, since what does not
// exist cannot be a link; a symbolic link on the way that leads nowhere is refused, because
// creating through a dangling link writes wherever it points.
bool IsRealLocationInside(const IDvString_W& home, const IDvString_W& path);

// For checking many entries of one folder: the real location of home as UTF-8 bytes, then
// whether an existing path (UTF-8 bytes, as the system names it) resolves to a place inside it.
// A path that does not resolve (a dangling link) is not inside.
bool RealHomeLocation(const IDvString_W& home, IDvString_A& realHome);
bool ResolvesInside(const IDvString_A& realHome, const char* path);

// The folder rule: the real folder path named by a virtual path that must stay inside home.
// An absent (null) or empty virtual path, or one of separators only, names home itself. Existence
// is not checked.
//   home "/srv/share": "docs" -> "/srv/share/docs"   "a/.." -> "/srv/share"   "../x" -> false
// The virtual path is UTF-8 bytes (a query parameter) or UTF-16 text (an XML attribute), of
// length units, or up to its terminator when length is negative.
bool ResolveFolderPath(const IDvString_W& home, const char* virtualPath, int32_t length, IDvString_W& result);
bool ResolveFolderPath(const IDvString_W& home, const char16_t* virtualPath, int32_t length,
                       IDvString_W& result);

// The target rule: the path of a file or folder that need not exist yet. The part before the
// last separator follows the folder rule; the final name is appended as given, and must be
// neither empty nor "." or "..", which would name the folder itself or the one above it.
//   "x.txt" -> "<home>/x.txt"   "a/b/c.txt" -> "<home>/a/b/c.txt"   "sub/" -> false   "" -> false
bool ResolveTargetPath(const IDvString_W& home, const char* virtualPath, int32_t length, IDvString_W& result);
