#pragma once

#include <cstdint>

#include "core/dv_string.h"

// The message text of a system error code (an errno value), for replies and message boxes.
//
// Code 0 has no text: the result is false and text is left empty. A code the platform describes
// gives its message without trailing control characters, with " (0x%08x)" appended when
// appendCode is set; a code it has no real text for ("Unknown error N") gives
// "Error Code: 0x%08x". Codes are written as eight lowercase hexadecimal digits of their 32-bit
// value:
//   2, false  -> "No such file or directory"
//   13, true  -> "Permission denied (0x0000000d)"
//   5000      -> "Error Code: 0x00001388"
// The result is true when the text is not empty.
bool FormatSystemError(int32_t code, bool appendCode, IDvString_W& text);
