#pragma once

#include <cstdint>

// The project's UTF-8 / UTF-16 codec. Malformed input never fails a conversion: each maximal
// ill-formed subsequence of UTF-8, and each unpaired surrogate of UTF-16, becomes U+FFFD.
//
// Each pair of functions works in two passes: called with a null output, it returns the number of
// units the conversion produces; called with an output of at least that many units, it writes
// them and returns the same number. Lengths never include a terminator.

int64_t Utf8ToUtf16(const char* bytes, int32_t n, char16_t* out);
int64_t Utf16ToUtf8(const char16_t* units, int32_t n, char* out);
