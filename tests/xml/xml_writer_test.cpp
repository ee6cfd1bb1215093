/*
 * Checks the bytes WriteXml produces for trees built with the element API. Each table row pairs a
 * builder function with the exact text expected after the fixed declaration line, and the tests
 * compare whole outputs. Separate tests cover appending behind content already in the buffer,
 * refusing a null root, and growing the buffer only once. They also cover refusing output too
 * large for a buffer and writing a tree 3000 levels deep.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "xml/xml_element.h"
#include "xml_test_support.h"

namespace
{
// Counted: "<?xml" 5, " version=\"1.0\"" 14, " encoding=\"UTF-8\"" 17, "?>" 2 and CR LF 2 make 40.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

TEST(XmlWriter, DeclarationLineIs40Bytes)
{
    EXPECT_EQ(kDeclaration.size(), 40u);
    XmlTree root(CreateElement(u"a"));
    EXPECT_EQ(Written(root.get()).substr(0, 40), kDeclaration);
}

// Each row builds a small tree and gives the exact bytes after the declaration line.
struct LayoutCase
{
    const char* name;
    // Returns a new tree that the test takes over through XmlTree, so every row frees what it
    // built.
    XmlElement* (*build)();
    // Only the part after kDeclaration; the test prepends the declaration itself.
    std::string body;
};

// Row names, not raw bytes, in test listings.
void PrintTo(const LayoutCase& row, std::ostream* os)
{
    *os << row.name;
}

XmlElement* BareRoot()
{
    return CreateElement(u"PelmResponse");
}

XmlElement* RootWithOneAttribute()
{
    XmlElement* root = CreateElement(u"PelmResponse");
    SetAttribute(root, u"CurrentPath", u"docs");
    return root;
}

XmlElement* BareChild()
{
    XmlElement* root = CreateElement(u"r");
    FindPath(nullptr, root, u"c", true);
    return root;
}

XmlElement* ChildrenWithoutAttributes()
{
    XmlElement* root = CreateElement(u"r");
    // FindPath creates c under r and then g under c, returning g. So c carries no attributes and
    // is written as a plain "<c>" line, while g gets attribute lines.
    XmlElement* child = FindPath(nullptr, root, u"c/g", true);
    SetAttribute(child, u"k", u"v");
    return root;
}

// A folder docs holding a subfolder a and a file b.txt of 12 bytes; items are added in front,
// so b.txt is added first to come out last.
XmlElement* Listing()
{
    XmlElement* root = CreateElement(u"PelmResponse");
    SetAttribute(root, u"CurrentPath", u"docs");
    XmlElement* file = AddItem(root);
    SetAttribute(file, u"Name", u"b.txt");
    // Through SetSizeAttribute, while the folder gets its "Size" through SetIntAttribute; both are
    // written as the same plain decimal attribute.
    SetSizeAttribute(file, 12);
    SetIntAttribute(file, u"Type", 0);
    SetTimestampAttribute(file, 100);
    XmlElement* folder = AddItem(root);
    SetAttribute(folder, u"Name", u"a");
    SetIntAttribute(folder, u"Size", 0);
    SetIntAttribute(folder, u"Type", 1);
    // The largest uint32_t, so the expected "4294967295" shows the value is printed unsigned.
    SetTimestampAttribute(folder, 4294967295u);
    return root;
}

XmlElement* EmptyAndMissingValues()
{
    XmlElement* root = CreateElement(u"r");
    SetAttribute(root, u"empty", u"");
    // Creates "missing" without a value; the writer gives it the same empty quotes as the empty
    // value of "empty".
    FindAttribute(root, u"missing", true);
    return root;
}

XmlElement* AllEightSpecialCharacters()
{
    XmlElement* root = CreateElement(u"r");
    // Each of the eight is escaped; the last three come out as numeric references "&#10;", "&#13;"
    // and "&#9;".
    SetAttribute(root, u"v", u"&<>'\"\n\r\t");
    return root;
}

XmlElement* TopLevelSiblings()
{
    XmlElement* root = CreateElement(u"a");
    // start is root and parent is null, so "b" is searched in root's sibling chain and, when
    // missing, appended after root as a top-level sibling.
    FindPath(root, nullptr, u"b", true);
    return root;
}

XmlElement* NonAsciiNamesAndValues()
{
    XmlElement* root = CreateElement(u"Gr\u00fc\u00dfe");
    // U+1F600 lies outside the BMP, so it is held as a surrogate pair and must come out as the
    // four UTF-8 bytes F0 9F 98 80.
    SetAttribute(root, u"\u540d\u524d", u"\u00e9t\u00e9 \U0001F600");
    return root;
}

XmlElement* ThreeItems()
{
    XmlElement* root = CreateElement(u"PelmResponse");
    SetAttribute(AddItem(root), u"Name", u"X");
    SetAttribute(AddItem(root), u"Name", u"Y");
    SetAttribute(AddItem(root), u"Name", u"Z");
    return root;
}

// In every row, an element with attributes puts each attribute on its own line and its closing
// "/>" or ">" on a line one tab deeper. An element without attributes opens with a single "<name>"
// line.
const LayoutCase kLayoutCases[] = {
    {"element_without_attributes_or_children", BareRoot, "<PelmResponse\r\n\t/>\r\n"},
    {"root_with_one_attribute_and_no_children", RootWithOneAttribute,
     "<PelmResponse\r\n\tCurrentPath=\"docs\"\r\n\t/>\r\n"},
    {"bare_child_at_depth_one", BareChild, "<r>\r\n\t<c\r\n\t\t/>\r\n</r>\r\n"},
    {"attribute_on_grandchild", ChildrenWithoutAttributes,
     "<r>\r\n\t<c>\r\n\t\t<g\r\n\t\t\tk=\"v\"\r\n\t\t\t/>\r\n\t</c>\r\n</r>\r\n"},
    {"listing_root_with_items", Listing,
     "<PelmResponse\r\n\tCurrentPath=\"docs\"\r\n\t>\r\n"
     "\t<Item\r\n\t\tName=\"a\"\r\n\t\tSize=\"0\"\r\n\t\tType=\"1\"\r\n\t\tTimestamp=\"4294967295\"\r\n\t\t/"
     ">\r\n"
     "\t<Item\r\n\t\tName=\"b.txt\"\r\n\t\tSize=\"12\"\r\n\t\tType=\"0\"\r\n\t\tTimestamp=\"100\"\r\n\t\t/"
     ">\r\n"
     "</PelmResponse>\r\n"},
    {"empty_and_missing_values_write_nothing_between_quotes", EmptyAndMissingValues,
     "<r\r\n\tempty=\"\"\r\n\tmissing=\"\"\r\n\t/>\r\n"},
    {"all_eight_special_characters_escaped", AllEightSpecialCharacters,
     "<r\r\n\tv=\"&amp;&lt;&gt;&apos;&quot;&#10;&#13;&#9;\"\r\n\t/>\r\n"},
    {"top_level_siblings_at_depth_zero", TopLevelSiblings, "<a\r\n\t/>\r\n<b\r\n\t/>\r\n"},
    {"non_ascii_names_and_values_as_utf8", NonAsciiNamesAndValues,
     "<Gr\xC3\xBC\xC3\x9F"
     "e\r\n\t\xE5\x90\x8D\xE5\x89\x8D=\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\"\r\n\t/>\r\n"},
    {"add_item_reverses_insertion_order", ThreeItems,
     "<PelmResponse>\r\n"
     "\t<Item\r\n\t\tName=\"Z\"\r\n\t\t/>\r\n"
     "\t<Item\r\n\t\tName=\"Y\"\r\n\t\t/>\r\n"
     "\t<Item\r\n\t\tName=\"X\"\r\n\t\t/>\r\n"
     "</PelmResponse>\r\n"},
};

class XmlWriterLayout : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(XmlWriterLayout, WritesExactBytes)
{
    XmlTree root(GetParam().build());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Written(root.get()), kDeclaration + GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(Rows, XmlWriterLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmlWriter, AppendsBehindExistingContent)
{
    XmlTree root(CreateElement(u"a"));
    IDvString_A out("HEAD");
    ASSERT_TRUE(WriteXml(root.get(), out));
    EXPECT_EQ(Bytes(out), "HEAD" + kDeclaration + "<a\r\n\t/>\r\n");
}

TEST(XmlWriter, NullRootFailsAndLeavesBufferAlone)
{
    IDvString_A out("HEAD");
    EXPECT_FALSE(WriteXml(nullptr, out));
    EXPECT_EQ(Bytes(out), "HEAD");
}

// The output is measured before anything is copied: a buffer without room grows exactly once,
// to the document's size, and a buffer with room keeps its storage.
TEST(XmlWriter, GrowsTheBufferOnceToTheMeasuredSize)
{
    XmlTree root(CreateElement(u"PelmResponse"));
    SetAttribute(root.get(), u"CurrentPath", u"docs/\u00e9");
    for (int i = 0; i < 500; ++i)
    {
        XmlElement* item = AddItem(root.get());
        SetAttribute(item, u"Name", u"n\u00e4me & <more>.txt");
        SetSizeAttribute(item, int64_t{1} << 40);
        SetIntAttribute(item, u"Type", i % 2);
        SetTimestampAttribute(item, 1700000000u + static_cast<uint32_t>(i));
    }

    IDvString_A fresh;
    ASSERT_TRUE(WriteXml(root.get(), fresh));
    // The write started from an empty buffer, so capacity equal to length means the buffer was
    // sized once to the measured total.
    EXPECT_EQ(fresh.Capacity(), fresh.Length());

    IDvString_A roomy;
    roomy.Reserve(fresh.Length() + 100);
    const char* storage = roomy.CStr();
    ASSERT_TRUE(WriteXml(root.get(), roomy));
    // Reserve left 100 bytes to spare, so an unchanged storage pointer shows the write needed no
    // reallocation.
    EXPECT_EQ(roomy.CStr(), storage);
    EXPECT_EQ(Bytes(roomy), Bytes(fresh));
}

// 100,000 nested elements: the tab indentation alone would exceed what one buffer can hold, so
// the write is refused cleanly instead of overflowing anything.
TEST(XmlWriter, RefusesOutputLargerThanABuffer)
{
    XmlElement* root = CreateElement(u"a");
    XmlElement* leaf = root;
    // Each call makes one child under the previous leaf, giving a single chain of 100,001 elements
    // with the last at depth 100,000.
    for (int i = 0; i < 100000; ++i)
        leaf = FindPath(nullptr, leaf, u"a", true);
    XmlTree tree(root);
    IDvString_A out("HEAD");
    EXPECT_FALSE(WriteXml(tree.get(), out));
    // Refusal is checked after the tree is fully built; the existing "HEAD" must survive, as with
    // a null root.
    EXPECT_EQ(Bytes(out), "HEAD");
}

TEST(XmlWriter, DeepTreeThatFitsIsWrittenWithoutRecursion)
{
    const int depth = 3000;
    XmlElement* root = CreateElement(u"a");
    XmlElement* leaf = root;
    // 3000 nested children below root put the innermost element at depth 3000.
    for (int i = 0; i < depth; ++i)
        leaf = FindPath(nullptr, leaf, u"a", true);
    XmlTree tree(root);
    const std::string written = Written(tree.get());
    ASSERT_NE(written, "<null>");
    // The innermost element at depth 3000, followed by the first end tag one level up.
    const std::string innermost = std::string(depth, '\t') + "<a\r\n" + std::string(depth + 1, '\t') +
                                  "/>\r\n" + std::string(depth - 1, '\t') + "</a>\r\n";
    EXPECT_NE(written.find(innermost), std::string::npos);
    // Root sits at depth 0, so its end tag has no leading tab and the output ends in exactly these
    // 6 bytes.
    EXPECT_EQ(written.substr(written.size() - 6), "</a>\r\n");
}
} // namespace
