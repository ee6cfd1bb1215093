#pragma once

#include <cstdint>

#include "core/dv_string.h"

// The first range of a "Range" value.
struct ByteRange
{
    // "bytes=-N": the last N bytes of the file (RFC 9110 14.1.1, a suffix range).
    bool suffix = false;
    int64_t suffixLength = 0;
    int64_t first = 0;
    // -1: up to the end of the file; otherwise at least 1.
    int64_t length = -1;
};

// Reads "bytes=" first "-" [last]; false for any other shape. Only the first range of a list
// counts: the digits of last stop at the ",". A last below first asks for one byte. Blanks at the
// end of the value are no text after the "-".
//   "bytes=0-99" -> 0, 100   "bytes=500-" -> 500, -1   "bytes=10-5" -> 10, 1
//   "bytes=0-9,20-29" -> 0, 10   "bytes=-100" -> suffix 100   "items=0-1", "bytes=100" -> false
bool ParseRange(const IDvString_A& value, ByteRange& range);
