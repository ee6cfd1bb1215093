/*
 * Tests the UTF-8 and UTF-16 converters. Each helper calls a converter once with a null output to
 * count units, then again to fill a buffer of that size, and both calls must agree. Malformed
 * UTF-8 becomes U+FFFD replacements, and unpaired surrogates encode as the three-byte replacement.
 * A loop over all two-byte inputs checks that decoding, encoding and decoding again returns the
 * same units.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/utf_codec.h"

namespace
{
std::u16string Decode(const std::string& bytes)
{
    // A null output asks only for the unit count.
    const int64_t n = Utf8ToUtf16(bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
    // Filling with '?' makes any unit the second call fails to write show in the comparison.
    std::u16string out(static_cast<size_t>(n), u'?');
    EXPECT_EQ(Utf8ToUtf16(bytes.data(), static_cast<int32_t>(bytes.size()), out.data()), n);
    return out;
}

std::string Encode(const std::u16string& units)
{
    const int64_t n = Utf16ToUtf8(units.data(), static_cast<int32_t>(units.size()), nullptr);
    std::string out(static_cast<size_t>(n), '?');
    EXPECT_EQ(Utf16ToUtf8(units.data(), static_cast<int32_t>(units.size()), out.data()), n);
    return out;
}
} // namespace

TEST(UtfCodec, DecodesMalformedUtf8WithOneReplacementPerBadSequence)
{
    // Overlong forms, encoded surrogates and values above U+10FFFF get one replacement per byte. A
    // truncated sequence gets a single replacement for the whole prefix, and a zero byte passes
    // through unchanged.
    const struct
    {
        const char* name;
        std::string in;
        std::u16string out;
    } rows[] = {
        {"ascii", "abc", u"abc"},
        {"two byte", "\xC3\xA9", u"\u00e9"},
        {"three byte", "\xE2\x82\xAC", u"\u20ac"},
        {"four byte to pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"lone continuation",
         "a\x80"
         "b",
         u"a\uFFFDb"},
        {"overlong two byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated three byte at end", "a\xE2\x82", u"a\uFFFD"},
        {"truncated then ascii",
         "\xE2\x82"
         "a",
         u"\uFFFDa"},
        {"invalid lead bytes", "\xF5\xFF", u"\uFFFD\uFFFD"},
        {"nul kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Decode(row.in), row.out);
    }
}

TEST(UtfCodec, EncodesUnpairedSurrogatesAsReplacement)
{
    EXPECT_EQ(Encode(u"a\u00e9\u20ac\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(Encode(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    // A lone low surrogate is replaced, and the unit after it is kept.
    EXPECT_EQ(Encode(std::u16string{char16_t(0xDC00), u'a'}), "\xEF\xBF\xBD"
                                                              "a");
    // A high surrogate followed by a non-surrogate becomes one replacement, and the x is kept as
    // is.
    EXPECT_EQ(Encode(std::u16string{char16_t(0xD83D), u'x'}), "\xEF\xBF\xBDx");
}

TEST(UtfCodec, NullOrEmptyInputProducesNothing)
{
    EXPECT_EQ(Utf8ToUtf16(nullptr, 5, nullptr), 0);
    EXPECT_EQ(Utf8ToUtf16("abc", 0, nullptr), 0);
    EXPECT_EQ(Utf16ToUtf8(nullptr, 5, nullptr), 0);
    // A negative length counts as empty input.
    EXPECT_EQ(Utf16ToUtf8(u"abc", -1, nullptr), 0);
}

TEST(UtfCodec, EveryTwoByteInputRoundTripsThroughValidText)
{
    // Whatever the bytes, decoding never reads past them and its result always encodes to valid
    // UTF-8 that decodes to the same units.
    for (int a = 0; a < 256; ++a)
    {
        for (int b = 0; b < 256; ++b)
        {
            // 256 × 256 = 65536 inputs, including every malformed two-byte case.
            const std::string in{static_cast<char>(a), static_cast<char>(b)};
            const std::u16string units = Decode(in);
            ASSERT_EQ(Decode(Encode(units)), units);
        }
    }
}
