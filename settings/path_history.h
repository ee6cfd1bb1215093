#pragma once

#include <cstdint>

#include "core/dv_array.h"

// The history of home folders under the PathList key: values "0" to "4", most recent first.
// Folders compare exactly (Linux file systems are case-sensitive).

inline constexpr int32_t kPathHistoryMax = 5;

// Empties history, then opens the PathList key for reading and adds, for the names "0" to "4" in
// this order, each value that is non-empty and names an existing directory; the others are
// skipped. Duplicates are kept. Returns whether the key opened.
bool LoadPathHistory(IDvArray_WSTR& history);

// The list a newly fixed home folder gives: false (nothing changes and nothing is written) when
// homeFolder is null or empty, or equals the first entry. Otherwise updated receives homeFolder
// followed by the entries of history that are non-empty and differ from it, cut to
// kPathHistoryMax entries.
bool UpdatePathHistory(const IDvArray_WSTR& history, const char16_t* homeFolder, IDvArray_WSTR& updated);

// Creates or opens the PathList key and writes every non-empty entry in order under a counter
// from "0" that advances only for written entries. Values with higher numbers stay as they are
// (and are read again next time). False when the key cannot be created.
bool StorePathHistory(const IDvArray_WSTR& history);
