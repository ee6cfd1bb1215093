/*
 * Converts between UTF-8 and UTF-16 one code point at a time. DecodeOne reads one UTF-8 sequence
 * and reports how many bytes it used, and Utf8ToUtf16 splits values above U+FFFF into surrogate
 * pairs. Utf16ToUtf8 joins valid pairs and encodes each value in one to four bytes. Both
 * conversions run the same code with or without an output and write only when it is non-null, so a
 * measuring pass counts exactly what the writing pass produces.
 */
#include "core/utf_codec.h"

namespace
{
constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char b)
{
    // A continuation byte has the form 10xxxxxx.
    return (b & 0xC0) == 0x80;
}

// Decodes one scalar value at bytes[i]. Returns the number of bytes consumed; cp receives the
// value, or U+FFFD for a maximal ill-formed subsequence (Unicode 15, 3.9 "U+FFFD substitution
// of maximal subparts": a truncated but well-begun sequence is one replacement, and the byte
// that broke it starts the next sequence).
int32_t DecodeOne(const unsigned char* bytes, int32_t n, int32_t i, char32_t& cp)
{
    const unsigned char b0 = bytes[i];
    if (b0 < 0x80)
    {
        cp = b0;
        return 1;
    }
    int need;
    // lo and hi bound only the first continuation byte, excluding overlong, surrogate and
    // out-of-range forms. Example: in E0 80 the 0x80 is below 0xA0, so E0 alone becomes one
    // replacement and 0x80 then yields its own.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF)
    {
        need = 1;
        cp = b0 & 0x1F;
    }
    else if (b0 >= 0xE0 && b0 <= 0xEF)
    {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0; // no overlong forms
        else if (b0 == 0xED)
            hi = 0x9F; // no surrogates
    }
    else if (b0 >= 0xF0 && b0 <= 0xF4)
    {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    }
    else
    {
        // C0, C1, F5 to FF and stray continuation bytes can start no sequence and cost one byte
        // each.
        cp = kReplacement;
        return 1;
    }
    int32_t used = 1;
    for (int k = 0; k < need; ++k)
    {
        if (i + used >= n)
        {
            // Input that ends mid-sequence: the bytes read so far become one replacement, e.g. a
            // final E2 82 uses 2 bytes.
            cp = kReplacement;
            return used;
        }
        const unsigned char b = bytes[i + used];
        const bool ok = (k == 0) ? (b >= lo && b <= hi) : IsContinuation(b);
        if (!ok)
        {
            cp = kReplacement;
            // The byte that broke the sequence is not consumed, so the next call decodes it
            // afresh.
            return used;
        }
        // Example: E2 82 AC accumulates 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
        ++used;
    }
    return used;
}
} // namespace

int64_t Utf8ToUtf16(const char* bytes, int32_t n, char16_t* out)
{
    if (bytes == nullptr || n <= 0)
        return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    int64_t produced = 0;
    int32_t i = 0;
    while (i < n)
    {
        char32_t cp;
        i += DecodeOne(in, n, i, cp);
        if (cp >= 0x10000)
        {
            if (out != nullptr)
            {
                // Example: U+1F600 minus 0x10000 is 0xF600, giving the high unit D800 + 0x3D =
                // D83D and the low unit DC00 + 0x200 = DE00.
                out[produced] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                out[produced + 1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            }
            produced += 2;
        }
        else
        {
            if (out != nullptr)
                out[produced] = static_cast<char16_t>(cp);
            ++produced;
        }
    }
    return produced;
}

int64_t Utf16ToUtf8(const char16_t* units, int32_t n, char* out)
{
    if (units == nullptr || n <= 0)
        return 0;
    int64_t produced = 0;
    // Counts every unit even without an output, which keeps both passes identical.
    auto put = [&](unsigned value)
    {
        if (out != nullptr)
            out[produced] = static_cast<char>(value);
        ++produced;
    };
    for (int32_t i = 0; i < n; ++i)
    {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDFFF)
        {
            // Only a high surrogate directly followed by a low one forms a pair: D83D DE00 gives
            // 0x10000 + 0xF400 + 0x200 = 0x1F600.
            const bool paired = cp <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
            if (paired)
            {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            }
            else
            {
                // A lone surrogate becomes U+FFFD, which the branch below encodes as three bytes.
                cp = kReplacement;
            }
        }
        if (cp < 0x80)
        {
            put(cp);
        }
        else if (cp < 0x800)
        {
            put(0xC0 | (cp >> 6));
            put(0x80 | (cp & 0x3F));
        }
        else if (cp < 0x10000)
        {
            put(0xE0 | (cp >> 12));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        }
        else
        {
            put(0xF0 | (cp >> 18));
            put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        }
    }
    return produced;
}
