/*
 * Unit tests for the XML element tree: creating elements, finding and creating paths with
 * FindPath, inserting items, setting and reading string and numeric attributes, and releasing very
 * large trees. The FindPath cases run as a parameter table. Each row rebuilds the same small
 * document, then compares the element it found and the whole tree afterwards through the Describe
 * helpers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "xml/xml_element.h"
#include "xml_test_support.h"

namespace
{
TEST(XmlElement, CreateElementCopiesTheName)
{
    char16_t name[] = u"Item";
    XmlTree element(CreateElement(name));
    // The caller's buffer changes after CreateElement, so reading back "Item" shows that the
    // element holds its own copy of the name.
    name[0] = u'X';
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(Utf8(element->m_name), "Item");
    EXPECT_EQ(element->m_firstChild, nullptr);
    EXPECT_EQ(element->m_nextSibling, nullptr);
    EXPECT_EQ(element->m_firstAttribute, nullptr);

    // A null name gives an element with an empty name rather than a null result.
    XmlTree unnamed(CreateElement(nullptr));
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->m_name.Length(), 0);
}

// FindPath over the document r(a(x),b,a(y)) with start r's first child or with parent r.
struct FindPathCase
{
    const char* name;
    bool fromStart; // start at r's first child instead of passing r as parent
    const char16_t* path;
    bool create;
    const char* found; // Describe of the result, "" for none
    const char* after; // Describe of the whole document afterwards
};

// Row names, not raw bytes, in test listings.
void PrintTo(const FindPathCase& row, std::ostream* os)
{
    *os << row.name;
}

// In this notation each name is followed by its children in parentheses. The root r has the
// children a(x), b and a second a(y).
const char kDocument[] = "r(a(x),b,a(y))";

// Only the first a is descended into, so y under the second a is not found. With create, missing
// names are appended after the last sibling at their level: in create_makes_first_child, b had no
// children, so n becomes its first. With fromStart, the search begins at a(x) and runs along its
// siblings, so c lands after a(y).
const FindPathCase kFindPathCases[] = {
    {"first_level_by_parent", false, u"b", false, "b", kDocument},
    {"first_match_wins", false, u"a", false, "a(x)", kDocument},
    {"two_levels", false, u"a/x", false, "x", kDocument},
    {"second_same_name_not_searched", false, u"a/y", false, "", kDocument},
    {"leading_and_repeated_slashes_ignored", false, u"//a//x/", false, "x", kDocument},
    {"from_start_element", true, u"b", false, "b", kDocument},
    {"names_compared_exactly", false, u"B", false, "", kDocument},
    {"missing_without_create", false, u"c", false, "", kDocument},
    {"empty_path_gives_none", false, u"/", true, "", kDocument},
    {"create_appends_at_end_of_siblings", false, u"c", true, "c", "r(a(x),b,a(y),c)"},
    {"create_makes_first_child", false, u"b/n/m", true, "m", "r(a(x),b(n(m)),a(y))"},
    {"create_from_start_appends_after_start_chain", true, u"c/d", true, "d", "r(a(x),b,a(y),c(d))"},
    {"create_reuses_existing_names", false, u"a/x/z", true, "z", "r(a(x(z)),b,a(y))"},
};

class XmlFindPath : public ::testing::TestWithParam<FindPathCase>
{
};

TEST_P(XmlFindPath, WalksAndCreates)
{
    const FindPathCase& row = GetParam();
    XmlTree root(CreateElement(u"r"));
    // With create, a/x builds both a and x under the empty root; b is then appended after a.
    XmlElement* a1 = FindPath(nullptr, root.get(), u"a/x", true);
    ASSERT_NE(a1, nullptr);
    ASSERT_NE(FindPath(nullptr, root.get(), u"b", true), nullptr);
    // A second "a" can only be made by hand: FindPath would find the first one.
    XmlElement* a2 = CreateElement(u"a");
    // The new element is linked as b's next sibling, which makes it r's third child.
    root->m_firstChild->m_nextSibling->m_nextSibling = a2;
    ASSERT_NE(FindPath(nullptr, a2, u"y", true), nullptr);
    ASSERT_EQ(Describe(root.get()), kDocument);

    // fromStart passes a(x) as the start element with no parent; otherwise r is passed as the
    // parent with no start.
    XmlElement* found = row.fromStart ? FindPath(root->m_firstChild, nullptr, row.path, row.create)
                                      : FindPath(nullptr, root.get(), row.path, row.create);
    EXPECT_EQ(DescribeOne(found), row.found);
    EXPECT_EQ(Describe(root.get()), row.after);
}

INSTANTIATE_TEST_SUITE_P(Rows, XmlFindPath, ::testing::ValuesIn(kFindPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmlElement, FindPathOnANewResponseRootFindsTheRootItself)
{
    XmlTree root(CreateElement(u"PelmResponse"));
    // With a start element, the first name is matched against the start itself and its siblings,
    // so the root is found and create adds no sibling. With neither a start nor a parent there is
    // nothing to search or attach to, so even create returns null.
    EXPECT_EQ(FindPath(root.get(), nullptr, u"PelmResponse", true), root.get());
    EXPECT_EQ(root->m_nextSibling, nullptr);
    EXPECT_EQ(FindPath(nullptr, nullptr, u"PelmResponse", true), nullptr);
}

TEST(XmlElement, FindPathFindsTopLevelRequestAmongRootSiblings)
{
    // The parsed text has two top-level elements, so PelmRequest is a sibling of the root Other
    // and is reached by searching from the start element.
    XmlTree root = Parsed("<Other/><PelmRequest><Item/></PelmRequest>");
    XmlElement* request = FindPath(root.get(), nullptr, u"PelmRequest", false);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(DescribeOne(request), "PelmRequest(Item)");
}

TEST(XmlElement, AddItemInsertsInFront)
{
    XmlTree root(CreateElement(u"r"));
    // AddItem prepends: each new Item becomes the first child and links to the one made before it.
    XmlElement* first = AddItem(root.get());
    XmlElement* second = AddItem(root.get());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(root->m_firstChild, second);
    EXPECT_EQ(second->m_nextSibling, first);
    EXPECT_EQ(Utf8(second->m_name), "Item");
    EXPECT_EQ(AddItem(nullptr), nullptr);
}

TEST(XmlElement, AttributesKeepInsertionOrderAndFindTheFirstMatch)
{
    XmlTree e(CreateElement(u"e"));
    // Without create, a missing attribute gives null. With create, it is added without a value, so
    // GetAttribute still reports null, and a second create returns the same attribute.
    EXPECT_EQ(FindAttribute(e.get(), u"a", false), nullptr);
    XmlAttribute* a = FindAttribute(e.get(), u"a", true);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->m_hasValue);
    EXPECT_EQ(GetAttribute(e.get(), u"a"), nullptr);
    EXPECT_EQ(FindAttribute(e.get(), u"a", true), a);

    SetAttribute(e.get(), u"b", u"2");
    SetAttribute(e.get(), u"c", u"3");
    // Setting a again keeps its first position, so a comes before b and c regardless of the order
    // of the calls; the lookup of A shows that names are compared case-sensitively.
    SetAttribute(e.get(), u"a", u"1");
    EXPECT_EQ(Describe(e.get()), "e[a=\"1\" b=\"2\" c=\"3\"]");
    EXPECT_EQ(FindAttribute(e.get(), u"A", false), nullptr);
}

TEST(XmlElement, SetAttributeReplacesOrRemovesTheValue)
{
    XmlTree e(CreateElement(u"e"));
    XmlAttribute* a = SetAttribute(e.get(), u"k", u"old");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(SetAttribute(e.get(), u"k", u"new"), a);
    EXPECT_EQ(Utf8(GetAttribute(e.get(), u"k")), "new");

    // An empty string counts as a value and reads back as empty. A null value keeps the attribute
    // but drops its value, which Describe shows as e[k].
    SetAttribute(e.get(), u"k", u"");
    ASSERT_NE(GetAttribute(e.get(), u"k"), nullptr);
    EXPECT_EQ(Utf8(GetAttribute(e.get(), u"k")), "");

    SetAttribute(e.get(), u"k", nullptr);
    EXPECT_EQ(GetAttribute(e.get(), u"k"), nullptr);
    EXPECT_EQ(Describe(e.get()), "e[k]");

    EXPECT_EQ(SetAttribute(nullptr, u"k", u"v"), nullptr);
    EXPECT_EQ(GetAttribute(nullptr, u"k"), nullptr);
}

TEST(XmlElement, NumericAttributesUseTheirDecimalForms)
{
    XmlTree e(CreateElement(u"e"));
    // Each row sets one attribute through its typed setter and expects its decimal text; the
    // limits INT32_MIN, INT64_MAX and UINT32_MAX check that no form truncates or changes sign.
    const struct
    {
        XmlAttribute* (*set)(XmlElement*);
        const char16_t* name;
        const char* value;
    } rows[] = {
        {[](XmlElement* x) { return SetIntAttribute(x, u"I", -2147483647 - 1); }, u"I", "-2147483648"},
        {[](XmlElement* x) { return SetIntAttribute(x, u"Z", 0); }, u"Z", "0"},
        {[](XmlElement* x) { return SetSizeAttribute(x, INT64_C(9223372036854775807)); }, u"Size",
         "9223372036854775807"},
        {[](XmlElement* x) { return SetTimestampAttribute(x, 4294967295u); }, u"Timestamp", "4294967295"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.value);
        ASSERT_NE(row.set(e.get()), nullptr);
        EXPECT_EQ(Utf8(GetAttribute(e.get(), row.name)), row.value);
    }
    // A negative size is written with its sign, not as a wrapped unsigned number.
    SetSizeAttribute(e.get(), -1);
    EXPECT_EQ(Utf8(GetAttribute(e.get(), u"Size")), "-1");
}

// The release walks neither the depth nor the width of the tree on the thread's stack; under the
// address sanitizer this also proves that every element and attribute is freed.
TEST(XmlElement, DestroysDeepAndWideTrees)
{
    XmlElement* deep = CreateElement(u"a");
    XmlElement* leaf = deep;
    // Each pass creates one child a under the current leaf and steps into it, giving a chain
    // 200001 elements deep, each with an attribute k.
    for (int i = 0; i < 200000; ++i)
    {
        leaf = FindPath(nullptr, leaf, u"a", true);
        ASSERT_NE(leaf, nullptr);
        SetAttribute(leaf, u"k", u"v");
    }
    DestroyElement(deep);

    XmlElement* wide = CreateElement(u"r");
    // Each pass prepends an Item to r, so r ends with 200000 children, each carrying an n
    // attribute.
    for (int i = 0; i < 200000; ++i)
        SetIntAttribute(AddItem(wide), u"n", i);
    // No sibling named sibling exists, so one is created next to r with a child, and the release
    // also has to cover a sibling of the root.
    FindPath(wide, nullptr, u"sibling/child", true);
    DestroyElement(wide);

    // A null tree is accepted and does nothing.
    DestroyElement(nullptr);
}
} // namespace
