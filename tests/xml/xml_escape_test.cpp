/*
 * Table tests for EscapeXml and UnescapeXml on UTF-16 strings, with results compared after
 * conversion to UTF-8. Escaping replaces exactly eight characters, the five XML specials plus line
 * feed, carriage return and tab as numeric references. Unescaping works in place in a single pass.
 * The round-trip test checks that the two undo each other for those characters.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "xml/xml_element.h"
#include "xml_test_support.h"

namespace
{
struct EscapeCase
{
    const char* name;
    const char16_t* in;
    const char16_t* out;
};

// Row names, not raw bytes, in test listings.
void PrintTo(const EscapeCase& row, std::ostream* os)
{
    *os << row.name;
}

// Only the eight listed characters change; control characters such as 0x01 and 0x1f pass through
// unchanged, so escaped text may still hold them.
const EscapeCase kEscapeCases[] = {
    {"all_eight_characters", u"&<>'\"\n\r\t", u"&amp;&lt;&gt;&apos;&quot;&#10;&#13;&#9;"},
    {"inside_text", u"a<b>c", u"a&lt;b&gt;c"},
    {"other_controls_unchanged",
     u"a\x01\x1f"
     u"b",
     u"a\x01\x1f"
     u"b"},
    {"non_ascii_unchanged", u"\u00e9\u4e2d\U0001F600", u"\u00e9\u4e2d\U0001F600"},
    {"plain_text_unchanged", u"folder/name.txt", u"folder/name.txt"},
    {"empty", u"", u""},
};

class XmlEscape : public ::testing::TestWithParam<EscapeCase>
{
};

TEST_P(XmlEscape, ReplacesTableCharacters)
{
    IDvString_W escaped = EscapeXml(GetParam().in);
    EXPECT_EQ(Utf8(escaped), Utf8(GetParam().out));
}

INSTANTIATE_TEST_SUITE_P(Rows, XmlEscape, ::testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmlEscapeLength, HonoursACountAndNull)
{
    // The count limits the input to two code units, "<a", so the closing > is neither escaped nor
    // copied; a null input gives an empty string.
    EXPECT_EQ(Utf8(EscapeXml(u"<a>", 2)), "&lt;a");
    EXPECT_EQ(EscapeXml(nullptr).Length(), 0);
}

struct UnescapeCase
{
    const char* name;
    const char16_t* in;
    const char16_t* out;
};

// Row names, not raw bytes, in test listings.
void PrintTo(const UnescapeCase& row, std::ostream* os)
{
    *os << row.name;
}

// Any run of raw control characters becomes one space. Only &#10;, &#13;, &#9; and the five named
// references in any letter case are decoded, and their output is never decoded again, so &amp;lt;
// gives &lt;. Other references and lone ampersands stay as they are. Control characters inside a
// reference are dropped before its name is matched.
const UnescapeCase kUnescapeCases[] = {
    {"numeric_line_feed_reference", u"a&#10;b", u"a\nb"},
    {"references_not_scanned_again", u"&#10;&#13;&#9;", u"\n\r\t"},
    {"raw_line_feed_becomes_space", u"a\nb", u"a b"},
    {"raw_tab_becomes_space", u"a\tb", u"a b"},
    {"control_run_becomes_one_space",
     u"a\r\n\t\x01"
     u"b",
     u"a b"},
    {"trailing_control_run_becomes_one_space", u"ab\r\n\t", u"ab "},
    {"only_controls", u"\x01\x02", u" "},
    {"names_match_ignoring_case", u"&AMP;&Quot;&LT;&Gt;&aPoS;", u"&\"<>'"},
    {"decimal_reference_kept", u"&#65;", u"&#65;"},
    {"hexadecimal_reference_kept", u"&#x41;", u"&#x41;"},
    {"decoded_once", u"&amp;lt;", u"&lt;"},
    {"unknown_name_kept", u"&nbsp;x", u"&nbsp;x"},
    {"ampersand_without_semicolon_kept", u"a & b", u"a & b"},
    {"lone_ampersand_before_a_reference", u"a & b &amp; c", u"a & b & c"},
    {"double_ampersand", u"&&amp;", u"&&"},
    {"controls_inside_known_reference_removed", u"&a\nm\tp;", u"&"},
    {"controls_inside_unknown_reference_removed", u"&x\ny;", u"&xy;"},
    {"empty_name_kept", u"&;", u"&;"},
    {"longer_name_with_known_prefix_kept", u"&ampx;", u"&ampx;"},
    {"non_ascii_kept", u"\u00e9&amp;\u4e2d", u"\u00e9&\u4e2d"},
    {"empty", u"", u""},
};

class XmlUnescape : public ::testing::TestWithParam<UnescapeCase>
{
};

TEST_P(XmlUnescape, DecodesInOnePass)
{
    IDvString_W value(GetParam().in);
    UnescapeXml(value);
    EXPECT_EQ(Utf8(value), Utf8(GetParam().out));
    // Unescaping in place shortens the text, so a terminator must sit right after the new length.
    EXPECT_EQ(value.CStr()[value.Length()], 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, XmlUnescape, ::testing::ValuesIn(kUnescapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmlEscapeRoundTrip, AllEightCharactersSurvive)
{
    // Left raw, the line feed, carriage return and tab would become spaces on unescape; escaping
    // them first lets them survive.
    const char16_t* original = u"x&<>'\"\n\r\ty \u00e9";
    IDvString_W value = EscapeXml(original);
    UnescapeXml(value);
    EXPECT_EQ(Utf8(value), Utf8(original));
}
} // namespace
