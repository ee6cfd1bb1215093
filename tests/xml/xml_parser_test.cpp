#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>

#include "xml/xml_element.h"
#include "xml_test_support.h"

namespace
{
struct ParseCase
{
    const char* name;
    std::string input;
    std::string tree; // Describe of the parsed document
};

// Row names, not raw bytes, in test listings.
void PrintTo(const ParseCase& row, std::ostream* os)
{
    *os << row.name;
}

const ParseCase kParseCases[] = {
    {"end_tag_names_not_compared", "<a><b/><c></x></a>", "a(b,c)"},
    {"nested_levels", "<r><x><y/></x><z/></r>", "r(x(y),z)"},
    {"text_between_tags_ignored", "<a>hello<b/>world</a>tail", "a(b)"},
    {"declaration_doctype_and_comment_skipped",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE a>\r\n<!-- note -->\r\n<a/>", "a"},
    {"comment_ends_at_first_gt", "<!-- x > <b/> -->", "b"},
    {"processing_instruction_skipped", "<?php echo 1; ?><a/>", "a"},
    {"tag_without_gt_consumes_rest", "<a><b k=\"1\"", "a(b[k=\"1\"])"},
    {"tag_without_gt_swallows_later_tags", "<a/><b <c/", "a b"},
    {"several_top_level_elements", "<a/><b/>", "a b"},
    {"top_level_end_tag_stops_parsing", "<a/></x><b/>", "a"},
    {"unclosed_elements_end_with_input", "<a><b>", "a(b)"},
    {"blanks_after_lt_skipped", "< \t a/>", "a"},
    {"self_closing_with_space", "<a />", "a"},
    {"question_mark_closes", "<a?><b/>", "a b"},
    {"empty_tags_skipped", "<></><a/>", "a"},
    {"no_tags", "just text", ""},
    {"empty_input", "", ""},
    {"lone_lt", "<", ""},
    {"non_ascii_byte_ends_element_name", "<a\xC3\xA9/>", "a"},
    {"double_quoted_attributes", "<a x=\"1\" y=\"two words\"/>", "a[x=\"1\" y=\"two words\"]"},
    {"single_quoted_attribute_has_no_value", "<a x='1'/>", "a[x]"},
    {"unquoted_attribute_has_no_value", "<a x=1/>", "a[x]"},
    {"unquoted_value_takes_next_quoted_text", "<a A=1 B=\"2\"/>", "a[A=\"2\"]"},
    {"blanks_around_equals", "<a x = \"1\"/>", "a[x=\"1\"]"},
    {"empty_name_makes_no_attribute", "<a =\"1\" y=\"2\"/>", "a[y=\"2\"]"},
    {"duplicate_names_all_kept", "<a x=\"1\" x=\"2\"/>", "a[x=\"1\" x=\"2\"]"},
    {"unterminated_value_ends_the_attributes", "<a x=\"1 y=2/>", "a[x]"},
    {"gt_inside_quoted_value_ends_tag", "<a v=\"1>2\"/><b/>", "a[v](b)"},
    {"attribute_on_element_with_children", "<a k=\"v\"><b/></a>", "a[k=\"v\"](b)"},
    {"references_decoded", "<a v=\"x&amp;y&#10;z&QUOT;\"/>", "a[v=\"x&y\nz\"\"]"},
    {"numeric_references_kept", "<a v=\"&#65;&#x41;\"/>", "a[v=\"&#65;&#x41;\"]"},
    {"decoded_once", "<a v=\"&amp;lt;\"/>", "a[v=\"&lt;\"]"},
    {"raw_controls_in_value_become_one_space", "<a v=\"1\t2\r\n3\"/>", "a[v=\"1 2 3\"]"},
    {"trailing_controls_in_value_become_one_space", "<a v=\"ab\r\n\"/>", "a[v=\"ab \"]"},
    {"non_ascii_attribute_names_and_values", "<a \xC3\xA9t\xC3\xA9=\"\xE4\xB8\xAD\xF0\x9F\x98\x80\"/>",
     "a[\xC3\xA9t\xC3\xA9=\"\xE4\xB8\xAD\xF0\x9F\x98\x80\"]"},
    {"malformed_utf8_in_value_replaced", "<a v=\"\xFF\"/>", "a[v=\"\xEF\xBF\xBD\"]"},
};

class XmlParser : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(XmlParser, BuildsTree)
{
    XmlTree root = Parsed(GetParam().input);
    EXPECT_EQ(Describe(root.get()), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(Rows, XmlParser, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmlParserRoot, DestroysThePreviousTreeAndDoesNotNeedATerminator)
{
    XmlElement* root = CreateElement(u"old");
    FindPath(nullptr, root, u"child", true);
    // The bytes end without a 0 after the tag: only Length() counts.
    IDvString_A input;
    input.Assign("<new/>XXXX", 6);
    ParseXml(input, root);
    XmlTree tree(root);
    EXPECT_EQ(Describe(tree.get()), "new");

    IDvString_A empty;
    ParseXml(empty, root);
    tree.release();
    EXPECT_EQ(root, nullptr);
}

TEST(XmlParserRoot, DeepNestingIsParsedWithoutRecursion)
{
    const int depth = 100000;
    std::string input;
    for (int i = 0; i < depth; ++i)
        input += "<a>";
    XmlTree root = Parsed(input);
    int levels = 0;
    for (const XmlElement* e = root.get(); e != nullptr; e = e->m_firstChild)
    {
        ++levels;
        ASSERT_EQ(e->m_nextSibling, nullptr);
    }
    EXPECT_EQ(levels, depth);

    // Closing every level brings the parser back to the top, where a later element is a sibling.
    for (int i = 0; i < depth; ++i)
        input += "</a>";
    input += "<b/>";
    root = Parsed(input);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->m_nextSibling, nullptr);
    EXPECT_EQ(Utf8(root->m_nextSibling->m_name), "b");
}

TEST(XmlParserRoot, ManyItemsKeepDocumentOrder)
{
    std::string input = "<PelmRequest>";
    for (int i = 0; i < 100000; ++i)
        input += "<Item Name=\"" + std::to_string(i) + "\"/>";
    input += "</PelmRequest>";
    XmlTree root = Parsed(input);
    ASSERT_NE(root, nullptr);
    int index = 0;
    for (const XmlElement* e = root->m_firstChild; e != nullptr; e = e->m_nextSibling, ++index)
    {
        if (Utf8(GetAttribute(e, u"Name")) != std::to_string(index))
            FAIL() << "item " << index << " out of order";
    }
    EXPECT_EQ(index, 100000);
}

// Whether some element name ends in "/" or "?": written back, such a name loses that ending,
// because the tag it stands in is read as self-closing.
bool HasNameReadAsClosing(const XmlElement* element)
{
    for (const XmlElement* e = element; e != nullptr; e = e->m_nextSibling)
    {
        const int32_t n = e->m_name.Length();
        if (n > 0 && (e->m_name[n - 1] == u'/' || e->m_name[n - 1] == u'?'))
            return true;
        if (HasNameReadAsClosing(e->m_firstChild))
            return true;
    }
    return false;
}

// Writing a parsed document and parsing it again gives the same document (an attribute without a
// value comes back with an empty one, which is written the same): the writer escapes everything
// the parser decodes, and names keep only bytes the parser reads back. Fed with random bytes from
// the characters that matter to the parser, this also exercises every scan at the end of its
// input (the address sanitizer watches the reads).
TEST(XmlParserRoot, RandomInputSurvivesWriteAndReparse)
{
    const char alphabet[] = {'<',    '>',    '/',    '?',    '!',    '=',  '"', '\'', '&',
                             ';',    '#',    'a',    'b',    'm',    'p',  ' ', '\t', '\n',
                             '\x01', '\xC3', '\xA9', '\x80', '\xFF', '\0', '-', 'l',  't'};
    std::mt19937 random(12345);
    std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 1);
    std::uniform_int_distribution<int> length(0, 80);
    int compared = 0;
    for (int round = 0; round < 5000; ++round)
    {
        std::string input;
        const int n = length(random);
        for (int i = 0; i < n; ++i)
            input += alphabet[pick(random)];
        SCOPED_TRACE(::testing::PrintToString(input));

        XmlTree first = Parsed(input);
        if (!first)
            continue;
        const std::string written = Written(first.get());
        ASSERT_NE(written, "<null>");
        XmlTree second = Parsed(written);
        if (HasNameReadAsClosing(first.get()))
            continue;
        ASSERT_EQ(Written(second.get()), written);
        ++compared;
    }
    // Most inputs hold at least one element; the comparison must not have been skipped wholesale.
    EXPECT_GT(compared, 1000);
}

// Generated trees with awkward names and values are written and parsed back unchanged. Element
// names stay ASCII: a non-ASCII byte ends an element name when parsing.
TEST(XmlParserRoot, GeneratedTreesRoundTrip)
{
    const char16_t* names[] = {u"Item", u"PelmResponse", u"a-b.c", u"x_1", u"N"};
    const char16_t* attributeNames[] = {u"Name", u"Size", u"\u540d", u"k.v", u"CurrentPath"};
    const char16_t* values[] = {
        u"",       u"plain",       u"&<>'\"\n\r\t", u"\u00e9t\u00e9 \u4e2d\U0001F600", u"&amp; stays &amp;",
        u"a/b\\c", u"two  spaces", u"&#65;"};
    std::mt19937 random(777);
    auto below = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    for (int round = 0; round < 200; ++round)
    {
        XmlTree root(CreateElement(names[below(5)]));
        std::vector<XmlElement*> elements = {root.get()};
        const size_t count = 1 + below(30);
        for (size_t i = 0; i < count; ++i)
        {
            XmlElement* parent = elements[below(elements.size())];
            XmlElement* child =
                below(2) == 0 ? AddItem(parent) : FindPath(nullptr, parent, names[below(5)], true);
            ASSERT_NE(child, nullptr);
            for (size_t k = below(4); k > 0; --k)
                SetAttribute(child, attributeNames[below(5)], values[below(8)]);
            elements.push_back(child);
        }
        const std::string written = Written(root.get());
        XmlTree parsed = Parsed(written);
        ASSERT_EQ(Describe(parsed.get()), Describe(root.get())) << written;
    }
}
} // namespace
