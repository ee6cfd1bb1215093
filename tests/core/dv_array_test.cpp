/*
 * Tests the pointer arrays of core/dv_array.h: the query-string parser of IDvArray_KEYSTR, its
 * lookups, growth in steps of 16, shrinking, and the copying string array. A table drives Parse
 * through its edge cases, with "<null>" marking a key that came without "=". CountingArray
 * overrides DeleteAt to record which indices the base class would destroy, without freeing
 * anything.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dv_array.h"

namespace
{
struct Pair
{
    std::string key;
    const char* value; // nullptr: the key came without "="
};

// Flattens the parsed records into key and value pairs that can be compared with the table rows.
std::vector<Pair> Pairs(const IDvArray_KEYSTR& map)
{
    std::vector<Pair> out;
    for (int32_t i = 0; i < map.Count(); ++i)
        out.push_back({map.At(i)->key, map.At(i)->value});
    return out;
}
} // namespace

TEST(DvArrayKeystr, ParseTable)
{
    // The rows cover several rules. Escapes are decoded only in values, and a truncated escape is
    // dropped. Non-hex digits after % are still converted. A key runs to the first "=" even across
    // "&". A trailing "&" yields an empty key with no value.
    const struct
    {
        const char* name;
        const char* text;
        std::vector<std::pair<std::string, std::string>> pairs; // value "<null>" = no value
    } rows[] = {
        {"two pairs with decoded slash", "cmd=list&path=a%2Fb", {{"cmd", "list"}, {"path", "a/b"}}},
        {"key without equals", "cmd", {{"cmd", "<null>"}}},
        {"empty value", "cmd=", {{"cmd", ""}}},
        {"truncated escape dropped", "x=ab%4", {{"x", "ab"}}},
        {"percent at end", "x=ab%", {{"x", "ab"}}},
        {"unvalidated hex", "x=%zz", {{"x", "\xAA"}}},
        {"key runs to next equals", "a&b=1", {{"a&b", "1"}}},
        {"trailing ampersand", "a=1&", {{"a", "1"}, {"", "<null>"}}},
        {"keys not decoded, plus kept", "k%41=a+b", {{"k%41", "a+b"}}},
        {"lower and upper hex", "v=%c3%A9", {{"v", "\xC3\xA9"}}},
        {"duplicates kept", "cmd=a&cmd=b", {{"cmd", "a"}, {"cmd", "b"}}},
        {"value holds equals", "p=a=b", {{"p", "a=b"}}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        IDvArray_KEYSTR map;
        // Parse returns the number of pairs it created.
        EXPECT_EQ(map.Parse(row.text), static_cast<int32_t>(row.pairs.size()));
        const auto got = Pairs(map);
        ASSERT_EQ(got.size(), row.pairs.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ(got[i].key, row.pairs[i].first);
            EXPECT_EQ(got[i].value == nullptr ? std::string("<null>") : std::string(got[i].value),
                      row.pairs[i].second);
        }
    }
}

TEST(DvArrayKeystr, LookupIgnoresCaseAndReturnsFirst)
{
    IDvArray_KEYSTR map;
    map.Parse("cmd=a&CMD=b&=empty&flag");
    EXPECT_STREQ(map.Lookup("CMD"), "a");
    EXPECT_STREQ(map.Lookup("cmd"), "a");
    EXPECT_EQ(map.Lookup("flag"), nullptr);
    EXPECT_EQ(map.Lookup("cm"), nullptr);
    // A null or empty name matches the pair with the empty key. "flag" exists but has no value, so
    // Lookup gives null, and the prefix "cm" matches nothing.
    EXPECT_STREQ(map.Lookup(nullptr), "empty");
    EXPECT_STREQ(map.Lookup(""), "empty");
}

TEST(DvArrayKeystr, DecodedNulStaysVisibleThroughValueLength)
{
    IDvArray_KEYSTR map;
    map.Parse("path=a%00b&x=%41");
    const IDvKeyString* path = map.LookupPair("PATH");
    ASSERT_NE(path, nullptr);
    // The value holds a decoded zero byte, so only valueLength gives its real size of 3.
    EXPECT_EQ(std::string(path->value, static_cast<size_t>(path->valueLength)), std::string("a\0b", 3));
    EXPECT_EQ(map.LookupPair("x")->valueLength, 1);
    EXPECT_EQ(map.LookupPair("none"), nullptr);
}

TEST(DvArrayKeystr, ParseReplacesEarlierContent)
{
    IDvArray_KEYSTR map;
    map.Parse("a=1&b=2&c=3");
    // Parse of null leaves no pairs and also releases the storage, so capacity returns to 0.
    EXPECT_EQ(map.Parse(nullptr), 0);
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.Capacity(), 0);
    EXPECT_EQ(map.Parse(""), 0);
    EXPECT_EQ(map.Parse("z=9"), 1);
    EXPECT_EQ(map.Lookup("a"), nullptr);
    EXPECT_STREQ(map.Lookup("z"), "9");
}

TEST(DvArrayKeystr, CapacityGrowsBySixteenAndShrinkFreesRecords)
{
    IDvArray_KEYSTR grown;
    static const char* kKey = "k";
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(grown.Add(kKey, kKey));
    EXPECT_EQ(grown.Capacity(), 16);
    ASSERT_TRUE(grown.Add(kKey, nullptr));
    EXPECT_EQ(grown.Capacity(), 32);
    EXPECT_EQ(grown.Count(), 17);
    // Records past the new capacity are freed (AddressSanitizer reports a leak otherwise).
    grown.SetCapacity(5);
    EXPECT_EQ(grown.Count(), 5);
    EXPECT_EQ(grown.Capacity(), 5);
    grown.SetCapacity(0);
    EXPECT_EQ(grown.Capacity(), 5) << "n <= 0 changes nothing";
    grown.DeleteAt(99); // ignored
    EXPECT_EQ(grown.Count(), 5);
}

namespace
{
// Records what the base array destroys.
class CountingArray : public IDvArray_PTR
{
public:
    // A base destructor would call the base DeleteAt, so RemoveAll runs here while the override
    // still applies; the elements point at a local int and must not be freed.
    ~CountingArray() override { RemoveAll(); }
    void DeleteAt(int32_t index) override { deleted.push_back(index); }
    std::vector<int32_t> deleted;
};
} // namespace

TEST(DvArrayPtr, AddRefusesNullAndGrowsInSteps)
{
    CountingArray array;
    int element = 0;
    // Null is refused before any storage is made, so capacity stays 0.
    EXPECT_FALSE(array.Add(nullptr));
    EXPECT_EQ(array.Capacity(), 0);
    ASSERT_TRUE(array.Add(&element));
    EXPECT_EQ(array.Capacity(), 16);
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(array.Add(&element));
    EXPECT_EQ(array.Capacity(), 32);
    array.SetCapacity(3);
    // Shrinking 17 items to capacity 3 passes indices 3 to 16, in ascending order, to DeleteAt.
    EXPECT_EQ(array.deleted, (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(array.ItemAt(2), &element);
}

TEST(DvArrayWstr, CopiesGrowAndShrink)
{
    IDvArray_WSTR list;
    EXPECT_FALSE(list.AddCopy(nullptr));
    EXPECT_EQ(list.Capacity(), 0);
    char16_t text[] = u"127.0.0.1";
    ASSERT_TRUE(list.AddCopy(text));
    text[0] = u'X';
    // Changing the source after AddCopy leaves the stored entry unchanged.
    EXPECT_EQ(std::u16string(list.At(0)), u"127.0.0.1") << "a private copy";
    EXPECT_EQ(list.Capacity(), 16);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(list.AddCopy(u"x"));
    EXPECT_EQ(list.Capacity(), 32);
    list.SetCapacity(2);
    EXPECT_EQ(list.Count(), 2);
    // A negative capacity is ignored, while 0 empties the list and releases its storage.
    list.SetCapacity(-1);
    EXPECT_EQ(list.Capacity(), 2);
    list.SetCapacity(0);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 0);
}
