/*
 * Tests the settings store. It covers raw value reading by ReadStringValue and ReadNumberValue,
 * the writers and the registry text they leave on disk, address and port parsing, and the whole
 * start-up load from hand-written files. StoreRaw writes arbitrary types and bytes, so the readers
 * are checked against values this program would not write itself. Each test has a TempConfigHome,
 * and rows that need a clean profile create another one inside the loop.
 */
#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "settings/temp_config_home.h"

namespace
{

using Bytes = std::vector<uint8_t>;

// The exact first line and main section header that the file written by the store must contain.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00\n";
constexpr std::string_view kMainSection =
    "[HKEY_CURRENT_USER\\Software\\Dorvik Networks\\PelmPortableServer]\n";

// Encodes UTF-16 units as little-endian byte pairs, the layout of REG_SZ data, so "AB" becomes
// 'A',0,'B',0. A string_view with an explicit length keeps a trailing zero unit.
Bytes Units(std::u16string_view units)
{
    Bytes out;
    for (char16_t unit : units)
    {
        out.push_back(static_cast<uint8_t>(unit & 0xFF));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return out;
}

// Stores raw bytes under the main key, as any other program (or a damaged file) might.
void StoreRaw(const char16_t* name, uint32_t type, const Bytes& data)
{
    IDvRegKey key;
    ASSERT_EQ(kRegSuccess, key.OpenForWriting(kSettingsMainKey));
    ASSERT_EQ(kRegSuccess,
              DvRegSetValue(key.Get(), name, type, data.data(), static_cast<uint32_t>(data.size())));
}

// Takes Length() units rather than stopping at a zero, so stray stored characters would show up.
std::u16string Text(const IDvString_W& buffer)
{
    return std::u16string(buffer.CStr(), static_cast<size_t>(buffer.Length()));
}

class SettingsStoreTest : public ::testing::Test
{
protected:
    TempConfigHome m_home;
};

struct StringRow
{
    const char* label;
    // When stored is false, another name is written instead, so the key exists but "Value" is
    // missing.
    bool stored;
    uint32_t type;
    Bytes data;
    bool expectedResult;
    std::u16string expectedText;
};

// The stored type is ignored: the bytes are read as UTF-16 up to the first zero unit or the end.
// No terminator is needed, and a stray odd byte is dropped ("OddLength" gives "A"). A missing
// value returns false and empties the buffer.
TEST_F(SettingsStoreTest, ReadStringValueTakesTheBytesAsTextUpToTheFirstZero)
{
    const StringRow rows[] = {
        {"Missing", false, 0, {}, false, u""},
        {"EmptyString", true, REG_SZ, Units(std::u16string_view(u"", 1)), true, u""},
        {"Text", true, REG_SZ, Units(std::u16string_view(u"10.0.0.1", 9)), true, u"10.0.0.1"},
        {"NoTerminator", true, REG_SZ, Units(u"AB"), true, u"AB"},
        {"InnerZero", true, REG_SZ, Units(std::u16string_view(u"A\0B\0", 4)), true, u"A"},
        {"OddLength", true, REG_SZ, Bytes{'A', 0, 'B'}, true, u"A"},
        {"NoBytes", true, REG_SZ, Bytes{}, true, u""},
        {"OtherTypeIsNotChecked", true, REG_DWORD, Bytes{'A', 0, 'B', 0}, true, u"AB"},
        {"BinaryType", true, REG_BINARY, Units(std::u16string_view(u"/srv\0junk", 9)), true, u"/srv"},
        {"Long", true, REG_SZ, Units(std::u16string(100000, u'x') + u'\0'), true,
         std::u16string(100000, u'x')},
    };
    for (const StringRow& row : rows)
    {
        SCOPED_TRACE(row.label);
        TempConfigHome home;
        if (row.stored)
            StoreRaw(u"Value", row.type, row.data);
        else
            StoreRaw(u"Other", REG_SZ, Units(std::u16string_view(u"x", 2)));
        IDvRegKey key;
        ASSERT_EQ(kRegSuccess, key.OpenForReading(kSettingsMainKey));
        IDvString_W buffer(u"previous content");
        EXPECT_EQ(row.expectedResult, ReadStringValue(key.Get(), u"Value", buffer));
        EXPECT_EQ(row.expectedText, Text(buffer));
        // The unit at Length() must be zero in every row, including reads cut short at an inner
        // zero.
        EXPECT_EQ(0, buffer.CStr()[buffer.Length()]) << "the buffer stays terminated";
    }
}

// A null key fails and still empties the buffer.
TEST_F(SettingsStoreTest, ReadStringValueWithoutKeyEmptiesTheBuffer)
{
    IDvString_W buffer(u"previous content");
    EXPECT_FALSE(ReadStringValue(nullptr, u"Value", buffer));
    EXPECT_TRUE(buffer.IsEmpty());
}

struct NumberRow
{
    const char* label;
    uint32_t type;
    Bytes data;
    bool expectedResult;
    uint32_t expectedValue;
};

// Exactly four bytes are required, read little-endian, so 0x30,0x0F,0,0 gives 0x0F30 = 3888. Any
// other size fails and leaves value at the caller's 42, whatever the type.
TEST_F(SettingsStoreTest, ReadNumberValueNeedsExactlyFourBytes)
{
    const NumberRow rows[] = {
        {"Dword", REG_DWORD, Bytes{0x30, 0x0F, 0, 0}, true, 3888},
        {"AllOnes", REG_DWORD, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, true, 0xFFFFFFFF},
        {"EightBytes", REG_QWORD, Bytes{1, 0, 0, 0, 0, 0, 0, 0}, false, 42},
        {"NumberAsText", REG_SZ, Units(std::u16string_view(u"3888", 5)), false, 42},
        {"TwoBytes", REG_DWORD, Bytes{1, 2}, false, 42},
        {"NoBytes", REG_DWORD, Bytes{}, false, 42},
        // The type is not checked: a one-character string is 4 bytes.
        {"FourBytesOfText", REG_SZ, Units(std::u16string_view(u"1", 2)), true, 0x31},
    };
    for (const NumberRow& row : rows)
    {
        SCOPED_TRACE(row.label);
        TempConfigHome home;
        StoreRaw(u"Number", row.type, row.data);
        IDvRegKey key;
        ASSERT_EQ(kRegSuccess, key.OpenForReading(kSettingsMainKey));
        uint32_t value = 42;
        EXPECT_EQ(row.expectedResult, ReadNumberValue(key.Get(), u"Number", value));
        EXPECT_EQ(row.expectedValue, value);
    }
    uint32_t value = 42;
    // A null key fails as well.
    EXPECT_FALSE(ReadNumberValue(nullptr, u"Number", value));
}

TEST_F(SettingsStoreTest, WritersStoreTheRegistryEncodings)
{
    IDvRegKey key;
    ASSERT_EQ(kRegSuccess, key.OpenForWriting(kSettingsMainKey));
    EXPECT_FALSE(WriteBindAddress(key.Get(), nullptr));
    uint32_t size = 0;
    EXPECT_EQ(kRegNotFound, DvRegQueryValue(key.Get(), kValueBindIP, nullptr, nullptr, &size))
        << "a null text writes nothing";

    const struct
    {
        const char16_t* text;
        uint32_t bytes;
    } rows[] = {{u"", 2}, {u"192.168.0.10", 26}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.bytes);
        ASSERT_TRUE(WriteBindAddress(key.Get(), row.text));
        uint32_t type = 0;
        ASSERT_EQ(kRegSuccess, DvRegQueryValue(key.Get(), kValueBindIP, &type, nullptr, &size));
        EXPECT_EQ(REG_SZ, type);
        EXPECT_EQ(row.bytes, size) << "(length + 1) x 2";
    }

    ASSERT_TRUE(WriteNumberValue(key.Get(), kValuePortNumber, 3888));
    uint32_t type = 0;
    ASSERT_EQ(kRegSuccess, DvRegQueryValue(key.Get(), kValuePortNumber, &type, nullptr, &size));
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ(4u, size);
    key.Close();

    EXPECT_EQ(std::string(kHeader) + "\n" + std::string(kMainSection) +
                  "\"Server.BindIP\"=\"192.168.0.10\"\n"
                  "\"Server.PortNumber\"=dword:00000f30\n\n",
              m_home.ReadFile());
}

struct BindRow
{
    const char* label;
    std::u16string text;
    uint32_t expected;
};

TEST(ParseBindAddress, FollowsTheIpv4TextParser)
{
    const BindRow rows[] = {
        {"Empty", u"", 0},
        {"Dotted", u"192.168.1.20", 0xC0A80114},
        {"Loopback", u"127.0.0.1", 0x7F000001},
        {"AllOnesIsAFailure", u"255.255.255.255", 0},
        {"AllOnesAsOneNumber", u"4294967295", 0},
        {"AllOnesInHex", u"0xffffffff", 0},
        {"OnePart", u"167772161", 0x0A000001},
        {"TwoParts", u"10.1", 0x0A000001},
        {"ThreeParts", u"10.1.2", 0x0A010002},
        {"ThreePartsLastIsSixteenBits", u"10.1.65535", 0x0A01FFFF},
        {"OctalParts", u"010.0.0.017", 0x0800000F},
        {"HexParts", u"0x7f.0.0.0X1", 0x7F000001},
        {"HexWhole", u"0x0a000001", 0x0A000001},
        {"ZeroAddress", u"0.0.0.0", 0},
        {"PartTooLarge", u"1.2.3.256", 0},
        {"TwoPartsLastTooLarge", u"1.16777216", 0},
        {"BadOctalDigit", u"09.1.1.1", 0},
        {"FiveParts", u"1.2.3.4.5", 0},
        {"TrailingDot", u"1.2.3.4.", 0},
        {"Letters", u"localhost", 0},
        {"Negative", u"-1.2.3.4", 0},
        {"FullWidthDigits", u"\xFF11.\xFF12.\xFF13.\xFF14", 0},
        {"Ipv6", u"::1", 0},
    };
    for (const BindRow& row : rows)
    {
        SCOPED_TRACE(row.label);
        IDvString_W text;
        text.Assign(row.text.c_str());
        EXPECT_EQ(row.expected, ParseBindAddress(text));
    }
}

// Port 0 and anything above 65535 fall back to 3888.
TEST(PortFromStoredNumber, OneTo65535ElseTheDefault)
{
    const struct
    {
        uint32_t stored;
        uint16_t expected;
    } rows[] = {{0, 3888}, {1, 1}, {80, 80}, {3888, 3888}, {65535, 65535}, {65536, 3888}, {0xFFFFFFFF, 3888}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(row.expected, PortFromStoredNumber(row.stored));
    }
}

// The whole start-up reading, from a settings file as it lies on disk.
struct StartupRow
{
    // opened is the expected result of LoadStartupSettings; the other fields are the expected
    // outputs after the call.
    const char* label;
    const char* file; // null: a fresh profile without any file
    bool opened;
    uint32_t bindAddress;
    uint16_t port;
    bool activate;
};

// Gives gtest the row label for its messages instead of a byte dump of the struct.
void PrintTo(const StartupRow& row, std::ostream* out)
{
    *out << row.label;
}

class StartupSettings : public ::testing::TestWithParam<StartupRow>
{
protected:
    TempConfigHome m_home;
};

TEST_P(StartupSettings, GivesTheSettingsOrTheirDefaults)
{
    const StartupRow& row = GetParam();
    if (row.file != nullptr)
        m_home.WriteFile(row.file);
    IDvServerSettings server;
    // activate starts false, so an expected true shows that the loader set it.
    bool activate = false;
    EXPECT_EQ(row.opened, LoadStartupSettings(&server, &activate));
    EXPECT_EQ(row.bindAddress, server.bindAddress);
    EXPECT_EQ(row.port, server.port);
    EXPECT_EQ(row.activate, activate);
}

// Header, blank line and main section shared by most rows; adjacent string literals join each
// row's value lines onto it.
#define MAIN_KEY                                                                                             \
    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Dorvik "                          \
    "Networks\\PelmPortableServer]\n"

// A file with a valid header opens even without the main section, while a wrong version line makes
// opening fail. Values of the wrong type or size fall back to the defaults (port as text or as
// eight bytes). Because the type is not checked, the dword 0x31 stored as BindIP is read as the
// text "1", a one-part address giving 1. In DamagedLines the broken lines are skipped, while the
// last line still sets activate without a final newline.
INSTANTIATE_TEST_SUITE_P(
    Rows, StartupSettings,
    ::testing::Values(
        StartupRow{"FreshProfile", nullptr, false, 0, 3888, false},
        StartupRow{"EmptyMainKey", MAIN_KEY, true, 0, 3888, false},
        StartupRow{"OnlyTheLayoutKey",
                   "Windows Registry Editor Version 5.00\n\n"
                   "[HKEY_CURRENT_USER\\Software\\Dorvik Networks\\PelmPortableServer\\Layout]\n"
                   "\"MainWidth\"=dword:00000320\n",
                   true, 0, 3888, false},
        StartupRow{"AllSet",
                   MAIN_KEY "\"Server.BindIP\"=\"192.168.1.20\"\n\"Server.PortNumber\"=dword:00001f90\n"
                            "\"OPT.ActivateOnStartup\"=dword:00000001\n",
                   true, 0xC0A80114, 8080, true},
        StartupRow{"Port65535", MAIN_KEY "\"Server.PortNumber\"=dword:0000ffff\n", true, 0, 65535, false},
        StartupRow{"Port65536", MAIN_KEY "\"Server.PortNumber\"=dword:00010000\n", true, 0, 3888, false},
        StartupRow{"Port0", MAIN_KEY "\"Server.PortNumber\"=dword:00000000\n", true, 0, 3888, false},
        StartupRow{"PortAsText", MAIN_KEY "\"Server.PortNumber\"=\"8080\"\n", true, 0, 3888, false},
        StartupRow{"PortOfEightBytes", MAIN_KEY "\"Server.PortNumber\"=hex(b):90,1f,00,00,00,00,00,00\n",
                   true, 0, 3888, false},
        StartupRow{"BindAllOnes", MAIN_KEY "\"Server.BindIP\"=\"255.255.255.255\"\n", true, 0, 3888, false},
        StartupRow{"BindEmpty", MAIN_KEY "\"Server.BindIP\"=\"\"\n", true, 0, 3888, false},
        StartupRow{"BindNotAnAddress", MAIN_KEY "\"Server.BindIP\"=\"my laptop\"\n", true, 0, 3888, false},
        StartupRow{"BindStoredAsNumber", MAIN_KEY "\"Server.BindIP\"=dword:00000031\n", true, 1, 3888, false},
        StartupRow{"BindWithTextAfterAZero",
                   MAIN_KEY "\"Server.BindIP\"=hex(1):31,00,30,00,2e,00,31,00,00,00,78,00\n", true,
                   0x0A000001, 3888, false},
        StartupRow{"ActivateZero", MAIN_KEY "\"OPT.ActivateOnStartup\"=dword:00000000\n", true, 0, 3888,
                   false},
        StartupRow{"ActivateAnyNonZero", MAIN_KEY "\"OPT.ActivateOnStartup\"=dword:80000000\n", true, 0, 3888,
                   true},
        StartupRow{"ActivateAsText", MAIN_KEY "\"OPT.ActivateOnStartup\"=\"yes\"\n", true, 0, 3888, false},
        StartupRow{"DamagedLines",
                   MAIN_KEY "\"Server.BindIP\"=\"10.0.0.\x01\xff\n\"Server.PortNumber\"=dword:zz\n"
                            "\"OPT.ActivateOnStartup\"=dword:1",
                   true, 0, 3888, true},
        StartupRow{"DamagedHeader",
                   "Windows Registry Editor Version 5.0\n\n[HKEY_CURRENT_USER\\Software\\Dorvik "
                   "Networks\\PelmPortableServer]\n\"Server.PortNumber\"=dword:00001f90\n",
                   false, 0, 3888, false}),
    [](const ::testing::TestParamInfo<StartupRow>& info) { return std::string(info.param.label); });

#undef MAIN_KEY

// Absent values reset the fields to the defaults 0 and 3888 rather than keeping the old ones. A
// null key leaves the struct alone, and a null struct is accepted without effect.
TEST_F(SettingsStoreTest, LoadServerSettingsOverwritesTheServerFields)
{
    StoreRaw(u"Unrelated", REG_DWORD, Bytes{1, 0, 0, 0});
    IDvRegKey key;
    ASSERT_EQ(kRegSuccess, key.OpenForReading(kSettingsMainKey));

    IDvServerSettings server{0x01020304, 1234};
    LoadServerSettings(key.Get(), &server);
    EXPECT_EQ(0u, server.bindAddress) << "absent values give the defaults, not the old fields";
    EXPECT_EQ(3888, server.port);

    IDvServerSettings untouched{0x01020304, 1234};
    LoadServerSettings(nullptr, &untouched);
    EXPECT_EQ(0x01020304u, untouched.bindAddress);
    EXPECT_EQ(1234, untouched.port);
    LoadServerSettings(key.Get(), nullptr);
}

// Without any file the call fails and leaves server and activate as they were passed.
TEST_F(SettingsStoreTest, StartupWithoutMainKeyKeepsTheCallersValues)
{
    IDvServerSettings server{0x01020304, 1234};
    bool activate = true;
    EXPECT_FALSE(LoadStartupSettings(&server, &activate));
    EXPECT_EQ(0x01020304u, server.bindAddress);
    EXPECT_EQ(1234, server.port);
    EXPECT_TRUE(activate);
    EXPECT_FALSE(std::filesystem::exists(m_home.File())) << "reading creates nothing";
}

TEST_F(SettingsStoreTest, WhatTheWritersStoreIsLoadedBack)
{
    {
        IDvRegKey key;
        ASSERT_EQ(kRegSuccess, key.OpenForWriting(kSettingsMainKey));
        ASSERT_TRUE(WriteBindAddress(key.Get(), u"10.20.30.40"));
        ASSERT_TRUE(WriteNumberValue(key.Get(), kValuePortNumber, 65535));
        ASSERT_TRUE(WriteNumberValue(key.Get(), kValueActivateOnStartup, 1));
    }
    IDvServerSettings server;
    bool activate = false;
    ASSERT_TRUE(LoadStartupSettings(&server, nullptr));
    ASSERT_TRUE(LoadStartupSettings(&server, &activate));
    EXPECT_EQ(0x0A141E28u, server.bindAddress);
    EXPECT_EQ(65535, server.port);
    EXPECT_TRUE(activate);
}

} // namespace
