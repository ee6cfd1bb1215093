/*
 * Tests IDvString_W and IDvString_A. Empty strings get no storage until text arrives, each append
 * grows capacity to exactly the new length, and Clear keeps the storage. GetBuffer and SetLength
 * let callers write in place. Text is converted between UTF-8, the ANSI code page and UTF-16. The
 * Text helpers copy exactly Length() units, so embedded zeros and wrong lengths show up in
 * comparisons.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/dv_string.h"

namespace
{
std::u16string Text(const IDvString_W& s)
{
    return std::u16string(s.CStr(), static_cast<size_t>(s.Length()));
}
std::string Text(const IDvString_A& s)
{
    return std::string(s.CStr(), static_cast<size_t>(s.Length()));
}
} // namespace

TEST(DvStringW, NewBufferIsEmptyAndAllocatesNothingForEmptyInput)
{
    IDvString_W s;
    // Even with no storage, CStr gives a readable empty text.
    ASSERT_NE(s.CStr(), nullptr);
    EXPECT_EQ(s.CStr()[0], 0);
    s.Append(nullptr);
    s.Append(u"");
    s.Assign(nullptr, 5);
    s.AppendFromBytes(nullptr, 3, kCodePageUtf8);
    s.AppendFromBytes("abc", 0, kCodePageUtf8);
    // None of the null or zero-length inputs above allocates.
    EXPECT_FALSE(s.HasStorage());
    EXPECT_EQ(s.Capacity(), 0);
    EXPECT_EQ(s.Length(), 0);
}

TEST(DvStringW, EachGrowthFitsExactlyAndClearKeepsCapacity)
{
    IDvString_W s;
    s.Append(u"a");
    // Capacity counts units without the terminator: 1, then 1 + 2 = 3, then 3 + 3 = 6.
    EXPECT_EQ(s.Capacity(), 1);
    s.Append(u"bc");
    EXPECT_EQ(s.Capacity(), 3);
    s.Append(u"def");
    EXPECT_EQ(s.Capacity(), 6);
    EXPECT_EQ(Text(s), u"abcdef");
    EXPECT_EQ(s.CStr()[6], 0);
    s.Clear();
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Capacity(), 6);
    EXPECT_EQ(s.CStr()[0], 0);
    s.Append(u"xyz");
    EXPECT_EQ(s.Capacity(), 6) << "no growth while the content fits";
}

TEST(DvStringW, GetBufferThenSetLengthFindsTerminator)
{
    IDvString_W s;
    char16_t* p = s.GetBuffer(10);
    EXPECT_EQ(s.Capacity(), 10);
    p[0] = u'a';
    p[1] = u'b';
    p[2] = u'c';
    p[3] = 0;
    // -1 makes SetLength look for the first zero, found here at index 3.
    EXPECT_EQ(s.SetLength(-1), 3);
    EXPECT_EQ(Text(s), u"abc");
}

TEST(DvStringW, GetBufferOnEmptyBufferMakesOneUnitOfStorage)
{
    IDvString_W s;
    char16_t* p = s.GetBuffer(0);
    ASSERT_NE(p, nullptr);
    // GetBuffer(0) still makes one unit, so the returned pointer holds a terminator.
    EXPECT_EQ(s.Capacity(), 1);
    EXPECT_EQ(p[0], 0);
}

TEST(DvStringW, SetLengthGrowsAndTerminates)
{
    IDvString_W s(u"abcdef");
    EXPECT_EQ(s.SetLength(2), 2);
    EXPECT_EQ(Text(s), u"ab");
    // Growing past the content sets capacity to 20 and writes a zero at index 20.
    EXPECT_EQ(s.SetLength(20), 20);
    EXPECT_EQ(s.Capacity(), 20);
    EXPECT_EQ(s.CStr()[20], 0);
    IDvString_W none;
    EXPECT_EQ(none.SetLength(-1), 0);
}

TEST(DvStringW, TrimTrailingBackslashes)
{
    const struct
    {
        const char16_t* in;
        const char16_t* out;
    } rows[] = {
        {u"C:\\Data\\\\", u"C:\\Data"},
        {u"\\\\\\", u""},
        {u"abc", u"abc"},
        {u"", u""},
    };
    // Every trailing backslash goes, not just one, so an all-backslash text becomes empty.
    for (const auto& row : rows)
    {
        IDvString_W s(row.in);
        s.TrimTrailingBackslashes();
        EXPECT_EQ(Text(s), row.out);
    }
    IDvString_W none;
    // Trimming a string with no storage does not allocate.
    none.TrimTrailingBackslashes();
    EXPECT_FALSE(none.HasStorage());
}

TEST(DvStringW, AssignAndAppendFromItsOwnText)
{
    IDvString_W s(u"hello");
    // The source points into the string itself; the result "hello" + "ell" shows it was read
    // correctly despite any reallocation.
    s.Append(s.CStr() + 1, 3);
    EXPECT_EQ(Text(s), u"helloell");
    // Assigns the string's own tail, the "ell" at offset 5.
    s.Assign(s.CStr() + 5, 3);
    EXPECT_EQ(Text(s), u"ell");
    IDvString_W other(u"xy");
    s.Assign(other);
    s.Append(other);
    EXPECT_EQ(Text(s), u"xyxy");
}

TEST(DvStringW, Utf8ConversionsAppendAndAssign)
{
    IDvString_W s(u"a");
    s.AppendFromBytes("\xC3\xA9t\xC3\xA9", 5, kCodePageUtf8);
    EXPECT_EQ(Text(s), u"a\u00e9t\u00e9");
    // "a" plus three decoded units gives length 4, and capacity is exactly 4.
    EXPECT_EQ(s.Capacity(), 4);
    s.AssignFromUtf8("\xF0\x9F\x98\x80", 4);
    // Four UTF-8 bytes decode to one surrogate pair, two units.
    EXPECT_EQ(Text(s), u"\U0001F600");
    s.AssignFromBytes("127.0.0.1", kCodePageAnsi);
    EXPECT_EQ(Text(s), u"127.0.0.1");
    s.AssignFromBytes(nullptr, kCodePageUtf8);
    EXPECT_EQ(s.Length(), 0);
}

TEST(DvStringW, HugeReserveIsAnAllocationFailure)
{
    IDvString_W s;
    // 0x7FFFFFFF units throws bad_alloc and leaves the string without storage.
    EXPECT_THROW(s.Reserve(0x7FFFFFFF), std::bad_alloc);
    EXPECT_FALSE(s.HasStorage());
}

TEST(DvStringA, EmptyStatesAndIsEmpty)
{
    IDvString_A s;
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_STREQ(s.CStr(), "");
    s.Append(nullptr);
    s.AppendRepeated(0, 'x');
    s.AppendRepeated(-3, 'x');
    s.AppendUtf8(nullptr, 4);
    s.AppendUtf8(u"x", 0);
    EXPECT_FALSE(s.HasStorage());
    char* p = s.GetBuffer(0);
    EXPECT_EQ(s.Capacity(), 1);
    EXPECT_EQ(p[0], 0);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(DvStringA, AppendFormsGrowExactly)
{
    IDvString_A s;
    s.Append("ab");
    s.Append("cdef", 2);
    s.AppendRepeated(3, '\t');
    EXPECT_EQ(Text(s), "abcd\t\t\t");
    EXPECT_EQ(s.Capacity(), 7);
    // With an explicit length the embedded zero is kept, so Length is 8.
    s.Assign("xyz\0tail", 8);
    EXPECT_EQ(s.Length(), 8);
    s.Assign("xyz");
    EXPECT_EQ(Text(s), "xyz");
    s.Assign("abc", 0);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(DvStringA, WideToUtf8)
{
    IDvString_A s("<");
    s.AppendUtf8(u"\u00e9\u4e2d\U0001F600");
    EXPECT_EQ(Text(s), "<\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    // AssignFromWide returns the bytes written: G and r take 1 each, ü and ß take 2 each, e takes
    // 1, 7 in all.
    EXPECT_EQ(s.AssignFromWide(u"Gr\u00fc\u00dfe", kCodePageUtf8), 7);
    EXPECT_EQ(Text(s), "Gr\xC3\xBC\xC3\x9F"
                       "e");
    const int32_t capacity = s.Capacity();
    EXPECT_EQ(s.AssignFromWide(u"ab", kCodePageUtf8), 2);
    EXPECT_EQ(s.Capacity(), capacity) << "a shorter text is converted into the existing storage";
    EXPECT_EQ(s.AssignFromWide(nullptr, kCodePageUtf8), 0);
    EXPECT_EQ(s.Length(), 0);
}

TEST(DvStringA, MoveTransfersStorage)
{
    IDvString_A a("moved");
    IDvString_A b(std::move(a));
    EXPECT_EQ(Text(b), "moved");
    // The moved-from string is left with no storage.
    EXPECT_FALSE(a.HasStorage());
    a = std::move(b);
    EXPECT_EQ(Text(a), "moved");
}
