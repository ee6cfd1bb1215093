#pragma once

// ParseRange over arbitrary "Range" values, checked against the shape rules written out
// independently below: which values are accepted, and what an accepted range may hold.
//
// Input: the raw header value (a head line holds at most 4095 bytes; longer input is cut).

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/dv_string.h"
#include "fuzz/fuzz_support.h"
#include "service/byte_range.h"

namespace pelm_fuzz
{

inline int FuzzRange(const uint8_t* data, size_t size)
{
    const size_t n = size < 4095 ? size : 4095;
    const std::string raw(reinterpret_cast<const char*>(data), n);
    IDvString_A value;
    value.Assign(raw.data(), static_cast<int32_t>(raw.size()));

    // Blanks (bytes up to the space) at both ends do not count.
    size_t from = 0;
    size_t to = raw.size();
    while (from < to && static_cast<unsigned char>(raw[from]) <= ' ')
        ++from;
    while (to > from && static_cast<unsigned char>(raw[to - 1]) <= ' ')
        --to;
    const std::string text = raw.substr(from, to - from);
    const size_t dash = text.size() >= 6 ? text.find('-', 6) : std::string::npos;
    const bool shaped =
        text.size() >= 6 && strncasecmp(text.c_str(), "bytes=", 6) == 0 && dash != std::string::npos;

    ByteRange range;
    const bool accepted = ParseRange(value, range);
    PELM_FUZZ_CHECK(accepted == shaped);
    if (!accepted)
        return 0;

    const std::string before = text.substr(6, dash - 6);
    const bool nothingBefore = before.find_first_not_of(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"
                                                                    "\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14"
                                                                    "\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e"
                                                                    "\x1f\x20\x00",
                                                                    33)) == std::string::npos;
    const bool somethingAfter = dash + 1 < text.size();
    PELM_FUZZ_CHECK(range.suffix == (nothingBefore && somethingAfter));
    if (!range.suffix)
    {
        // The first position's text holds no "-", so it never reads negative.
        PELM_FUZZ_CHECK(range.first >= 0);
        PELM_FUZZ_CHECK(somethingAfter ? range.length >= 1 : range.length == -1);
    }

    ByteRange again;
    PELM_FUZZ_CHECK(ParseRange(value, again));
    PELM_FUZZ_CHECK(again.suffix == range.suffix && again.suffixLength == range.suffixLength &&
                    again.first == range.first && again.length == range.length);
    return 0;
}

} // namespace pelm_fuzz
