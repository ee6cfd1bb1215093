/*
 * Checks FormatSystemError, which fills a wide string with the text for an errno-style code and
 * returns whether any text was produced. A table covers code 0, known codes, the appended code as
 * eight lowercase hexadecimal digits, and codes without system text. A sweep then checks that each
 * code from 1 up has text with no trailing control character.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/system_error.h"

namespace
{

// Turns the wide result into UTF-8 bytes so the rows can compare it with plain string literals.
std::string Utf8(const IDvString_W& text)
{
    IDvString_A bytes;
    bytes.AppendUtf8(text.CStr(), text.Length());
    return std::string(bytes.CStr(), static_cast<size_t>(bytes.Length()));
}

TEST(FormatSystemError, Table)
{
    struct Row
    {
        const char* name;
        int32_t code;
        bool appendCode;
        bool ok;
        std::string text;
    };
    const Row rows[] = {
        {"no error has no text", 0, false, false, ""},
        {"no error has no text with the code either", 0, true, false, ""},
        {"missing path", ENOENT, false, true, "No such file or directory"},
        {"access denied with the code appended", EACCES, true, true, "Permission denied (0x0000000d)"},
        {"code appended with eight digits", ENOSPC, true, true, "No space left on device (0x0000001c)"},
        {"code without system text", 5000, false, true, "Error Code: 0x00001388"},
        {"code without system text takes no appended code", 5000, true, true, "Error Code: 0x00001388"},
        {"large code in lowercase hexadecimal", 0x7abcdef0, false, true, "Error Code: 0x7abcdef0"},
        {"negative code as its 32-bit value", -1, false, true, "Error Code: 0xffffffff"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Starting from a non-empty value shows that the call replaces the text, down to clearing
        // it for code 0; 5000 has no system text, so it gets the "Error Code:" form and appendCode
        // is ignored.
        IDvString_W text(u"stale");
        EXPECT_EQ(FormatSystemError(row.code, row.appendCode, text), row.ok);
        EXPECT_EQ(Utf8(text), row.text);
    }
}

TEST(FormatSystemError, EveryCodeHasTextWithoutTrailingControlCharacters)
{
    for (int32_t code = 1; code < 134; ++code)
    {
        SCOPED_TRACE(code);
        IDvString_W text;
        ASSERT_TRUE(FormatSystemError(code, false, text));
        ASSERT_FALSE(text.IsEmpty());
        EXPECT_GE(text[text.Length() - 1], u' ');
    }
}

} // namespace
