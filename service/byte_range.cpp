#include "service/byte_range.h"

#include <strings.h>

#include <cstring>

#include "http/http_request.h"

namespace
{
bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

// A decimal number as the parameters read them (leading blanks and a sign allowed, digits up to
// the first other byte, none: 0).
int64_t ReadDecimal(const char* text, int32_t length)
{
    int32_t start = 0;
    while (start < length && IsBlank(text[start]))
        ++start;
    return ParseSignedDecimal(text + start, length - start);
}
} // namespace

bool ParseRange(const IDvString_A& value, ByteRange& range)
{
    const char* text = value.CStr();
    int32_t end = value.Length();
    int32_t at = 0;
    while (at < end && IsBlank(text[at]))
        ++at;
    while (end > at && IsBlank(text[end - 1]))
        --end;
    constexpr int32_t kUnitLength = 6;
    if (end - at < kUnitLength || ::strncasecmp(text + at, "bytes=", kUnitLength) != 0)
        return false;
    at += kUnitLength;
    const auto* dash = static_cast<const char*>(std::memchr(text + at, '-', static_cast<size_t>(end - at)));
    if (dash == nullptr)
        return false;
    const auto dashAt = static_cast<int32_t>(dash - text);

    int32_t firstStart = at;
    while (firstStart < dashAt && IsBlank(text[firstStart]))
        ++firstStart;
    const bool hasLast = dashAt + 1 < end;
    range = ByteRange{};
    if (firstStart == dashAt && hasLast)
    {
        range.suffix = true;
        range.suffixLength = ReadDecimal(text + dashAt + 1, end - dashAt - 1);
        return true;
    }
    range.first = ReadDecimal(text + at, dashAt - at);
    if (hasLast)
    {
        const int64_t last = ReadDecimal(text + dashAt + 1, end - dashAt - 1);
        // first is never negative (its text holds no "-"), so last - first cannot overflow.
        range.length = last < range.first ? 1 : last - range.first;
        if (last >= range.first && range.length < INT64_MAX)
            ++range.length;
    }
    return true;
}
