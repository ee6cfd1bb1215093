/*
 * Tests the per-user key store, which is kept as one text file in registry-export layout under the
 * config home. Keys and values are written through IDvRegKey and DvRegSetValue and read back
 * through DvRegQueryValue, and the exact text, mode and location of the file are checked. Each
 * fixture owns a TempConfigHome, whose File, Folder, ReadFile and WriteFile let tests inspect the
 * file or plant content in it. Two parameterized suites cover byte-exact round trips of each value
 * type together with the line it is written as, and damaged files, whose readable parts must load
 * and must survive the next write.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/temp_config_home.h"

namespace
{

using Bytes = std::vector<uint8_t>;

// Header and section lines exactly as the writer emits them; Body builds damaged files from these.
constexpr const char16_t* kTestKey = u"Software\\Test";
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00\n";
constexpr std::string_view kTestSection = "[HKEY_CURRENT_USER\\Software\\Test]\n";

// Little-endian UTF-16 with a two-byte terminator, the form REG_SZ data takes; u"abc" gives 8
// bytes, the size QueryReportsSizesTheWayTheRegistryDoes expects.
Bytes Utf16(std::u16string_view text)
{
    Bytes out;
    for (char16_t unit : text)
    {
        out.push_back(static_cast<uint8_t>(unit & 0xFF));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Four little-endian bytes: 0xABCD gives CD AB 00 00.
Bytes Dword(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// Outcome of Query: the status of the first failing step or of the final read, plus the type and
// bytes that were read.
struct Stored
{
    int result = -1;
    uint32_t type = 0;
    Bytes data;
};

// Asks for the size with a null buffer first, then reads into a buffer of exactly that size; a
// failing open or size query returns early with data left empty.
Stored Query(const char16_t* subKey, const char16_t* name)
{
    Stored stored;
    IDvRegKey key;
    stored.result = key.OpenForReading(subKey);
    if (stored.result != kRegSuccess)
        return stored;
    uint32_t size = 0;
    stored.result = DvRegQueryValue(key.Get(), name, &stored.type, nullptr, &size);
    if (stored.result != kRegSuccess)
        return stored;
    stored.data.resize(size);
    stored.result = DvRegQueryValue(key.Get(), name, &stored.type, stored.data.data(), &size);
    return stored;
}

// Opening for writing creates the key and every key on its path if needed, then one value is set.
int Set(const char16_t* subKey, const char16_t* name, uint32_t type, const Bytes& data)
{
    IDvRegKey key;
    const int result = key.OpenForWriting(subKey);
    if (result != kRegSuccess)
        return result;
    return DvRegSetValue(key.Get(), name, type, data.data(), static_cast<uint32_t>(data.size()));
}

// True only when the key exists, since opening for reading never creates it (see
// OpeningAMissingKeyForReadingFails).
bool KeyOpens(const char16_t* subKey)
{
    IDvRegKey key;
    return key.OpenForReading(subKey) == kRegSuccess;
}

class RegistryTest : public ::testing::Test
{
protected:
    TempConfigHome m_home;
};

TEST_F(RegistryTest, OpeningAMissingKeyForReadingFails)
{
    // The handle starts non-null so the test can see that a failed open clears it.
    DvHKEY key = reinterpret_cast<DvHKEY>(1);
    EXPECT_EQ(kRegNotFound, DvRegOpenKey(kTestKey, &key));
    EXPECT_EQ(nullptr, key);
    EXPECT_FALSE(std::filesystem::exists(m_home.File())) << "reading must not create the file";

    // Once the file exists, a key that is absent from it still fails to open.
    ASSERT_EQ(kRegSuccess, Set(u"Software\\Other", u"A", REG_DWORD, Dword(1)));
    EXPECT_EQ(kRegNotFound, DvRegOpenKey(kTestKey, &key));
}

TEST_F(RegistryTest, CreatingAKeyCreatesTheKeysOnItsPath)
{
    IDvRegKey created;
    // Writing a four-level path must create each parent key, and each of them must open on its
    // own.
    ASSERT_EQ(kRegSuccess, created.OpenForWriting(u"Software\\Dorvik Networks\\PelmPortableServer\\Layout"));
    created.Close();

    EXPECT_TRUE(KeyOpens(u"Software"));
    EXPECT_TRUE(KeyOpens(u"Software\\Dorvik Networks"));
    EXPECT_TRUE(KeyOpens(u"Software\\Dorvik Networks\\PelmPortableServer"));
    EXPECT_TRUE(KeyOpens(u"Software\\Dorvik Networks\\PelmPortableServer\\Layout"));
    EXPECT_TRUE(KeyOpens(u"software\\DORVIK NETWORKS\\pelmportableserver\\layout")) << "paths ignore case";
    EXPECT_FALSE(KeyOpens(u"Software\\Dorvik Networks\\PelmPortableServer\\PathList"));
    EXPECT_FALSE(KeyOpens(u"Software\\Dorvik")) << "a prefix of a segment is not a key";

    // The key survives without any value: it is a section of its own in the file.
    EXPECT_EQ(std::string(kHeader) +
                  "\n[HKEY_CURRENT_USER\\Software\\Dorvik Networks\\PelmPortableServer\\Layout]\n\n",
              m_home.ReadFile());
}

TEST_F(RegistryTest, FileHasTheExportLayoutWithParentsBeforeChildren)
{
    ASSERT_EQ(kRegSuccess, Set(u"Software\\B", u"Name", REG_SZ, Utf16(u"b")));
    ASSERT_EQ(kRegSuccess, Set(u"Software\\A\\C", u"Number", REG_DWORD, Dword(0xABCD)));
    ASSERT_EQ(kRegSuccess, Set(u"Software\\A", u"", REG_SZ, Utf16(u"default")));
    ASSERT_EQ(kRegSuccess, Set(u"Software\\A", u"Empty", REG_SZ, Utf16(u"")));

    // Sections are sorted by path, parents before children, whatever the order in which they were
    // created; each section ends with a blank line, and @ stands for the value with the empty
    // name.
    EXPECT_EQ("Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\A]\n"
              "@=\"default\"\n"
              "\"Empty\"=\"\"\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\A\\C]\n"
              "\"Number\"=dword:0000abcd\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\B]\n"
              "\"Name\"=\"b\"\n"
              "\n",
              m_home.ReadFile());

    // The file must be private to the user (mode 0600), and a successful write leaves no temporary
    // file behind.
    struct stat info
    {
    };
    ASSERT_EQ(0, stat(m_home.File().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    EXPECT_FALSE(std::filesystem::exists(m_home.Folder() / "registry.reg.tmp"));
}

// One value case: what is set, and the exact whole line it must appear as in the file.
struct RoundTripRow
{
    const char* label;
    std::u16string name;
    uint32_t type;
    Bytes data;
    std::string line; // how the value appears in the file
};

// Lets gtest print a row by its label instead of dumping its bytes.
void PrintTo(const RoundTripRow& row, std::ostream* out)
{
    *out << row.label;
}

class RegistryRoundTrip : public ::testing::TestWithParam<RoundTripRow>
{
protected:
    TempConfigHome m_home;
};

// Type and bytes must come back unchanged even where the text form falls back to hex; the line is
// searched with a line break on each side, so it must match a whole line.
TEST_P(RegistryRoundTrip, ValueComesBackByteForByte)
{
    const RoundTripRow& row = GetParam();
    ASSERT_EQ(kRegSuccess, Set(kTestKey, row.name.c_str(), row.type, row.data));

    const Stored stored = Query(kTestKey, row.name.c_str());
    ASSERT_EQ(kRegSuccess, stored.result);
    EXPECT_EQ(row.type, stored.type);
    EXPECT_EQ(row.data, stored.data);
    EXPECT_NE(std::string::npos, m_home.ReadFile().find("\n" + row.line + "\n")) << m_home.ReadFile();
}

// Like Utf16 but without the terminator, to build REG_SZ data that is not a well-formed string.
Bytes Units(std::initializer_list<char16_t> units)
{
    Bytes out;
    for (char16_t unit : units)
    {
        out.push_back(static_cast<uint8_t>(unit & 0xFF));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return out;
}

// A REG_SZ that is a terminated UTF-16 string with no line break or lone surrogate is written as
// quoted text, and any other REG_SZ falls back to hex(1) so its bytes survive; four-byte DWORDs
// use dword:, a three-byte one uses hex(4); other types are written as hex(type in hex digits), so
// 0x12345678 gives hex(12345678).
INSTANTIATE_TEST_SUITE_P(
    Rows, RegistryRoundTrip,
    ::testing::Values(
        RoundTripRow{"Text", u"Server.BindIP", REG_SZ, Utf16(u"10.0.0.1"), "\"Server.BindIP\"=\"10.0.0.1\""},
        RoundTripRow{"EmptyText", u"Server.BindIP", REG_SZ, Utf16(u""), "\"Server.BindIP\"=\"\""},
        RoundTripRow{"Escapes", u"Path", REG_SZ, Utf16(u"C:\\Users\\\"me\""),
                     R"("Path"="C:\\Users\\\"me\"")"},
        RoundTripRow{"NonAscii", u"Folder", REG_SZ, Utf16(u"/home/Zürich ✓ 😀"),
                     "\"Folder\"=\"/home/Zürich ✓ 😀\""},
        RoundTripRow{"EscapedName", u"a\"b\\c", REG_DWORD, Dword(1), R"("a\"b\\c"=dword:00000001)"},
        RoundTripRow{"DefaultValue", u"", REG_SZ, Utf16(u"x"), "@=\"x\""},
        RoundTripRow{"Dword", u"Server.PortNumber", REG_DWORD, Dword(0xABCD),
                     "\"Server.PortNumber\"=dword:0000abcd"},
        RoundTripRow{"DwordAllOnes", u"N", REG_DWORD, Dword(0xFFFFFFFF), "\"N\"=dword:ffffffff"},
        RoundTripRow{"DwordOfThreeBytes", u"N", REG_DWORD, Bytes{1, 2, 3}, "\"N\"=hex(4):01,02,03"},
        RoundTripRow{"DwordOfEightBytes", u"N", REG_DWORD, Dword(7), "\"N\"=dword:00000007"},
        RoundTripRow{"TextWithoutTerminator", u"S", REG_SZ, Units({u'A', u'B'}), "\"S\"=hex(1):41,00,42,00"},
        RoundTripRow{"TextWithInnerZero", u"S", REG_SZ, Units({u'A', 0, u'B', 0}),
                     "\"S\"=hex(1):41,00,00,00,42,00,00,00"},
        RoundTripRow{"TextOfOddLength", u"S", REG_SZ, Bytes{0x41, 0, 0}, "\"S\"=hex(1):41,00,00"},
        RoundTripRow{"TextWithLineBreak", u"S", REG_SZ, Utf16(u"a\nb"),
                     "\"S\"=hex(1):61,00,0a,00,62,00,00,00"},
        RoundTripRow{"TextWithLoneSurrogate", u"S", REG_SZ, Utf16(u"\xD800"), "\"S\"=hex(1):00,d8,00,00"},
        RoundTripRow{"NoBytesAsText", u"S", REG_SZ, Bytes{}, "\"S\"=hex(1):"},
        RoundTripRow{"Binary", u"B", REG_BINARY, Bytes{0x00, 0xFF, 0x10}, "\"B\"=hex(3):00,ff,10"},
        RoundTripRow{"EmptyBinary", u"B", REG_BINARY, Bytes{}, "\"B\"=hex(3):"},
        RoundTripRow{"Qword", u"Q", REG_QWORD, Bytes{1, 0, 0, 0, 0, 0, 0, 0x80},
                     "\"Q\"=hex(b):01,00,00,00,00,00,00,80"},
        RoundTripRow{"MultiString", u"M", REG_MULTI_SZ, Units({u'a', 0, u'b', 0, 0}),
                     "\"M\"=hex(7):61,00,00,00,62,00,00,00,00,00"},
        RoundTripRow{"UnknownType", u"U", 0x12345678u, Bytes{0xAB}, "\"U\"=hex(12345678):ab"}),
    [](const ::testing::TestParamInfo<RoundTripRow>& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, QueryReportsSizesTheWayTheRegistryDoes)
{
    ASSERT_EQ(kRegSuccess, Set(kTestKey, u"Name", REG_SZ, Utf16(u"abc")));
    IDvRegKey key;
    ASSERT_EQ(kRegSuccess, key.OpenForReading(kTestKey));

    uint32_t size = 0;
    uint32_t type = 99;
    ASSERT_EQ(kRegSuccess, DvRegQueryValue(key.Get(), u"Name", &type, nullptr, &size));
    // With a null buffer the call reports the size the value needs, terminator included.
    EXPECT_EQ(8u, size) << "(3 + 1) x 2 bytes";
    EXPECT_EQ(REG_SZ, type);
    ASSERT_EQ(kRegSuccess, DvRegQueryValue(key.Get(), u"Name", nullptr, nullptr, &size))
        << "type may be null";

    Bytes small(4, 0xEE);
    size = 4;
    // A buffer that is too small gets kRegMoreData and the needed size, and is left untouched.
    EXPECT_EQ(kRegMoreData, DvRegQueryValue(key.Get(), u"Name", nullptr, small.data(), &size));
    EXPECT_EQ(8u, size) << "the needed size is reported";
    EXPECT_EQ(Bytes(4, 0xEE), small) << "a too-small buffer is not written";

    Bytes big(12, 0xEE);
    // A 12-byte buffer is larger than needed; size is lowered to 8 and only those bytes are
    // compared.
    size = 12;
    ASSERT_EQ(kRegSuccess, DvRegQueryValue(key.Get(), u"Name", nullptr, big.data(), &size));
    EXPECT_EQ(8u, size);
    EXPECT_EQ(Utf16(u"abc"), Bytes(big.begin(), big.begin() + 8));

    EXPECT_EQ(kRegSuccess, DvRegQueryValue(key.Get(), u"NAME", nullptr, nullptr, &size))
        << "names ignore case";
    EXPECT_EQ(kRegNotFound, DvRegQueryValue(key.Get(), u"Other", nullptr, nullptr, &size));
    // A data pointer without a size pointer, or a null handle, is refused with EINVAL rather than
    // with a registry status.
    EXPECT_EQ(EINVAL, DvRegQueryValue(key.Get(), u"Name", nullptr, big.data(), nullptr));
    EXPECT_EQ(EINVAL, DvRegQueryValue(nullptr, u"Name", nullptr, nullptr, &size));
}

// Names match without regard to case: setting VALUE replaces Value, the type may change, and the
// name keeps the spelling it was first stored with.
TEST_F(RegistryTest, SetReplacesAndDeleteRemoves)
{
    ASSERT_EQ(kRegSuccess, Set(kTestKey, u"Value", REG_SZ, Utf16(u"first")));
    ASSERT_EQ(kRegSuccess, Set(kTestKey, u"VALUE", REG_DWORD, Dword(5)));
    const Stored replaced = Query(kTestKey, u"value");
    EXPECT_EQ(REG_DWORD, replaced.type);
    EXPECT_EQ(Dword(5), replaced.data);
    EXPECT_EQ(std::string::npos, m_home.ReadFile().find("VALUE")) << "the first spelling of a name stays";

    IDvRegKey key;
    ASSERT_EQ(kRegSuccess, key.OpenForWriting(kTestKey));
    EXPECT_EQ(kRegSuccess, DvRegDeleteValue(key.Get(), u"Value"));
    // A second delete of the same name reports kRegNotFound.
    EXPECT_EQ(kRegNotFound, DvRegDeleteValue(key.Get(), u"Value"));
    uint32_t size = 0;
    EXPECT_EQ(kRegNotFound, DvRegQueryValue(key.Get(), u"Value", nullptr, nullptr, &size));
    key.Close();

    EXPECT_EQ(kRegNotFound, Query(kTestKey, u"Value").result);
    EXPECT_TRUE(KeyOpens(kTestKey)) << "deleting the last value keeps the key";
}

// A read-only handle refuses both set and delete with kRegAccessDenied and leaves the file byte
// for byte as it was.
TEST_F(RegistryTest, KeyOpenedForReadingRefusesWrites)
{
    ASSERT_EQ(kRegSuccess, Set(kTestKey, u"A", REG_DWORD, Dword(1)));
    const std::string before = m_home.ReadFile();
    IDvRegKey key;
    ASSERT_EQ(kRegSuccess, key.OpenForReading(kTestKey));
    const uint32_t value = 2;
    EXPECT_EQ(kRegAccessDenied, DvRegSetValue(key.Get(), u"A", REG_DWORD, &value, 4));
    EXPECT_EQ(kRegAccessDenied, DvRegDeleteValue(key.Get(), u"A"));
    EXPECT_EQ(before, m_home.ReadFile());
}

TEST_F(RegistryTest, RefusesWhatTheFileCannotHold)
{
    DvHKEY key = nullptr;
    // Key paths may not be null, contain line breaks, or have empty, leading or trailing segments,
    // since each key is written as one bracketed line.
    EXPECT_EQ(EINVAL, DvRegCreateKey(nullptr, &key));
    EXPECT_EQ(EINVAL, DvRegCreateKey(u"Software\\\\Test", &key)) << "empty segment";
    EXPECT_EQ(EINVAL, DvRegCreateKey(u"Software\\Test\\", &key)) << "trailing separator";
    EXPECT_EQ(EINVAL, DvRegCreateKey(u"Software\\Te\nst", &key)) << "line break";
    EXPECT_EQ(EINVAL, DvRegOpenKey(u"\\Software", &key)) << "leading separator";

    IDvRegKey open;
    ASSERT_EQ(kRegSuccess, open.OpenForWriting(kTestKey));
    const uint32_t value = 1;
    // Value names may not hold a line break or a lone low surrogate, and data may not be null when
    // a size is given.
    EXPECT_EQ(EINVAL, DvRegSetValue(open.Get(), u"a\nb", REG_DWORD, &value, 4));
    EXPECT_EQ(EINVAL, DvRegSetValue(open.Get(), u"a\xDC00", REG_DWORD, &value, 4));
    EXPECT_EQ(EINVAL, DvRegSetValue(open.Get(), u"a", REG_DWORD, nullptr, 4));
    // The size limit is inclusive: kRegMaxValueBytes + 1 fails with EFBIG, while exactly
    // kRegMaxValueBytes is stored and read back.
    const Bytes tooBig(kRegMaxValueBytes + 1, 0x41);
    EXPECT_EQ(EFBIG, DvRegSetValue(open.Get(), u"Big", REG_BINARY, tooBig.data(), kRegMaxValueBytes + 1));
    const Bytes largest(kRegMaxValueBytes, 0x41);
    ASSERT_EQ(kRegSuccess, DvRegSetValue(open.Get(), u"Big", REG_BINARY, largest.data(), kRegMaxValueBytes));
    open.Close();
    EXPECT_EQ(largest, Query(kTestKey, u"Big").data) << "the largest value is read back";
}

// The reader accepts a UTF-8 byte order mark, CRLF line ends, comment lines, leading spaces and
// spaces around =, an upper-case DWORD tag, a short dword, hex: as REG_BINARY, hex(2) as
// REG_EXPAND_SZ, a hex line continued with a backslash, and a last line with no line break.
TEST_F(RegistryTest, HandWrittenFileIsRead)
{
    m_home.WriteFile("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                     "\r\n"
                     "; settings written by hand\r\n"
                     "[HKEY_CURRENT_USER\\Software\\Dorvik Networks\\PelmPortableServer]\r\n"
                     "\"Server.BindIP\"=\"192.168.1.20\"\r\n"
                     "  \"Server.PortNumber\" = DWORD:00001F90\r\n"
                     "\"Folder\"=\"C:\\Users\\me\"\r\n"
                     "\"Quoted\"=\"say \\\"hi\\\" \\\\o/\"\r\n"
                     "@=\"default\"\r\n"
                     "\"Expand\"=hex(2):25,00,48,00,00,00\r\n"
                     "\"Binary\"=hex:00,01,02,\\\r\n"
                     "  03,04\r\n"
                     "\"Short\"=dword:7\r\n"
                     "\r\n"
                     "[HKEY_CURRENT_USER\\Software\\Dorvik Networks\\PelmPortableServer\\PathList]\r\n"
                     "\"0\"=\"/srv/share\"");
    const char16_t* main = u"Software\\Dorvik Networks\\PelmPortableServer";

    struct Row
    {
        const char16_t* key;
        const char16_t* name;
        uint32_t type;
        Bytes data;
    };
    const Row rows[] = {
        {main, u"Server.BindIP", REG_SZ, Utf16(u"192.168.1.20")},
        {main, u"Server.PortNumber", REG_DWORD, Dword(0x1F90)},
        {main, u"Folder", REG_SZ, Utf16(u"C:\\Users\\me")},
        {main, u"Quoted", REG_SZ, Utf16(u"say \"hi\" \\o/")},
        {main, u"", REG_SZ, Utf16(u"default")},
        {main, u"Expand", REG_EXPAND_SZ, Utf16(u"%H")},
        {main, u"Binary", REG_BINARY, Bytes{0, 1, 2, 3, 4}},
        {main, u"Short", REG_DWORD, Dword(7)},
        {u"Software\\Dorvik Networks\\PelmPortableServer\\PathList", u"0", REG_SZ, Utf16(u"/srv/share")},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(row.name)));
        const Stored stored = Query(row.key, row.name);
        ASSERT_EQ(kRegSuccess, stored.result);
        EXPECT_EQ(row.type, stored.type);
        EXPECT_EQ(row.data, stored.data);
    }
}

// The write of Three must merge with the file as it is at that moment, so values set through
// another handle and a hand edit made after opening are kept.
TEST_F(RegistryTest, WriterKeepsWhatOthersWroteSinceTheKeyWasOpened)
{
    IDvRegKey first;
    IDvRegKey second;
    ASSERT_EQ(kRegSuccess, first.OpenForWriting(kTestKey));
    ASSERT_EQ(kRegSuccess, second.OpenForWriting(u"Software\\Other"));
    const uint32_t one = 1;
    const uint32_t two = 2;
    ASSERT_EQ(kRegSuccess, DvRegSetValue(first.Get(), u"One", REG_DWORD, &one, 4));
    ASSERT_EQ(kRegSuccess, DvRegSetValue(second.Get(), u"Two", REG_DWORD, &two, 4));

    // Someone edits the file by hand while the key is open.
    std::string text = m_home.ReadFile();
    text += "[HKEY_CURRENT_USER\\Software\\Test]\n\"ByHand\"=\"yes\"\n";
    m_home.WriteFile(text);
    ASSERT_EQ(kRegSuccess, DvRegSetValue(first.Get(), u"Three", REG_DWORD, &two, 4));

    EXPECT_EQ(Dword(1), Query(kTestKey, u"One").data);
    EXPECT_EQ(Dword(2), Query(u"Software\\Other", u"Two").data);
    EXPECT_EQ(Utf16(u"yes"), Query(kTestKey, u"ByHand").data);
    EXPECT_EQ(Dword(2), Query(kTestKey, u"Three").data);
}

// A FIFO at the file's path must not leave a reader waiting for a writer; both reading and writing
// fail, and the FIFO stays where it is.
TEST_F(RegistryTest, FifoInPlaceOfTheFileNeitherBlocksNorIsReplaced)
{
    std::filesystem::create_directories(m_home.Folder());
    ASSERT_EQ(0, mkfifo(m_home.File().c_str(), 0600));
    EXPECT_FALSE(KeyOpens(kTestKey));
    EXPECT_NE(kRegSuccess, Set(kTestKey, u"A", REG_DWORD, Dword(1)));
    EXPECT_TRUE(std::filesystem::is_fifo(m_home.File()));
}

// A directory at the file's path cannot be read, so the write fails instead of putting a fresh
// file in its place.
TEST_F(RegistryTest, FileThatCannotBeReadIsNotReplaced)
{
    std::filesystem::create_directories(m_home.File() / "inside");
    EXPECT_FALSE(KeyOpens(kTestKey));
    EXPECT_NE(kRegSuccess, Set(kTestKey, u"A", REG_DWORD, Dword(1)));
    EXPECT_TRUE(std::filesystem::exists(m_home.File() / "inside"));
}

TEST_F(RegistryTest, FolderThatCannotBeCreatedFailsTheWrite)
{
    // XDG_CONFIG_HOME pointing at a regular file makes creating the store folder fail; the ENOTDIR
    // error comes back as is, the handle stays null, and reading finds no key.
    const std::filesystem::path blocker = m_home.Root() / "file";
    {
        std::ofstream(blocker) << "x";
    }
    setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    DvHKEY key = nullptr;
    EXPECT_EQ(ENOTDIR, DvRegCreateKey(kTestKey, &key));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(kRegNotFound, DvRegOpenKey(kTestKey, &key));
}

// An unset, empty or relative XDG_CONFIG_HOME falls back to $HOME/.config; HOME is pointed at a
// folder inside the fixture and set back at the end.
TEST_F(RegistryTest, WithoutXdgConfigHomeTheStoreIsUnderHomeConfig)
{
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    const std::filesystem::path home = m_home.Root() / "home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);

    for (const char* config : {static_cast<const char*>(nullptr), "", "relative/config"})
    {
        SCOPED_TRACE(config == nullptr ? "unset" : config);
        if (config == nullptr)
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", config, 1);
        // Removing .config before each case shows that each case creates the file itself.
        std::filesystem::remove_all(home / ".config");
        EXPECT_EQ(kRegSuccess, Set(kTestKey, u"A", REG_DWORD, Dword(1)));
        EXPECT_TRUE(std::filesystem::exists(home / ".config/pelm-portable-server/registry.reg"));
    }

    if (oldHome != nullptr)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

// ---- damaged files ----

std::string RandomBytes(size_t n, uint32_t seed)
{
    // A linear congruential generator that keeps the top byte of each state, so the same seed
    // always gives the same bytes and a failing row can be repeated.
    std::string out(n, '\0');
    for (char& c : out)
    {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// What a damaged-file row expects of one value name: absent, or present with this type and data.
struct Expected
{
    const char16_t* name;
    bool present;
    uint32_t type = 0;
    Bytes data = {};
};

// content builds the file text; keyOpens says whether the test key must be found in it.
struct DamagedRow
{
    const char* label;
    std::string (*content)();
    bool keyOpens;
    std::vector<Expected> values;
};

void PrintTo(const DamagedRow& row, std::ostream* out)
{
    *out << row.label;
}

// A well-formed header and test section, followed by the given lines.
std::string Body(std::string_view lines)
{
    return std::string(kHeader) + std::string(kTestSection) + std::string(lines);
}

// Most rows put a good value after the damage to show that reading resumes; in
// DuplicateSectionsAndValues the later GOOD line, under a differently cased section, replaces the
// earlier one.
const Expected kGoodIsSeven{u"Good", true, REG_DWORD, Dword(7)};

// Without the exact header on the first line, or with values outside a valid section, no key is
// found; inside a valid section a bad line is dropped on its own and the lines after it still
// load, and invalid UTF-8 bytes each become U+FFFD.
const DamagedRow kDamagedRows[] = {
    {"EmptyFile", [] { return std::string(); }, false, {}},
    {"RandomBytes", [] { return RandomBytes(64 * 1024, 1); }, false, {}},
    {"HeaderOnly", [] { return std::string(kHeader); }, false, {}},
    {"MissingHeader", [] { return std::string(kTestSection) + "\"Good\"=dword:00000007\n"; }, false, {}},
    {"HeaderNotOnFirstLine", [] { return "\n" + Body("\"Good\"=dword:00000007\n"); }, false, {}},
    {"OtherHeader",
     [] { return "REGEDIT4\n" + std::string(kTestSection) + "\"Good\"=dword:00000007\n"; },
     false,
     {}},
    {"RandomBytesBetweenGoodLines",
     []
     {
         // Garbage between the header and the section, and after the last good line, is skipped
         // line by line.
         return std::string(kHeader) + RandomBytes(64 * 1024, 2) + "\n" + std::string(kTestSection) +
                "\"Good\"=dword:00000007\n" + RandomBytes(64 * 1024, 3);
     },
     true,
     {kGoodIsSeven}},
    {"TruncatedString",
     [] { return Body("\"Bind\"=\"10.0.0\n\"Good\"=dword:00000007\n"); },
     true,
     {{u"Bind", false}, kGoodIsSeven}},
    {"TruncatedAtEndOfFile",
     [] { return Body("\"Good\"=dword:00000007\n\"Bind\"=\"10.0.0"); },
     true,
     {kGoodIsSeven, {u"Bind", false}}},
    {"TruncatedName", [] { return Body("\"Good\"=dword:00000007\n\"Bi"); }, true, {kGoodIsSeven}},
    {"TruncatedSection",
     [] { return std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Te\n\"Good\"=dword:7\n"; },
     false,
     {}},
    {"TruncatedHexContinuation",
     [] { return Body("\"Good\"=dword:00000007\n\"Bin\"=hex:01,02,\\\n"); },
     true,
     {kGoodIsSeven, {u"Bin", false}}},
    {"HexContinuationCutByBlankLine",
     [] { return Body("\"Bin\"=hex:01,02,\\\n\n03\n\"Good\"=dword:7\n"); },
     true,
     {kGoodIsSeven, {u"Bin", false}}},
    {"ValuesKeepTheTypeTheyWereWrittenWith",
     [] { return Body("\"Port\"=\"3888\"\n\"Bind\"=dword:0a000001\n\"Good\"=dword:7\n"); },
     true,
     {{u"Port", true, REG_SZ, Utf16(u"3888")}, {u"Bind", true, REG_DWORD, Dword(0x0A000001)}, kGoodIsSeven}},
    {"MalformedData",
     []
     {
         // Each line breaks one rule: a nine-digit dword, non-hex digits, empty data, a bad hex
         // type, three hex digits, an empty hex item, an unknown tag, text after the closing
         // quote, a trailing comma, the - marker, a missing =, a missing colon, and an unquoted
         // name.
         return Body(
             "\"A\"=dword:123456789\n\"B\"=dword:xyz\n\"C\"=dword:\n\"D\"=hex:zz\n\"E\"=hex(zz):00\n"
             "\"F\"=hex:100\n\"G\"=hex:01,,02\n\"H\"=unknown:1\n\"I\"=\"text\" trailing\n\"J\"=hex:01,\n"
             "\"K\"=-\n\"L\"\n\"M\"=hex(1)00\nGood=dword:1\n\"Good\"=dword:00000007\n");
     },
     true,
     {{u"A", false},
      {u"B", false},
      {u"C", false},
      {u"D", false},
      {u"E", false},
      {u"F", false},
      {u"G", false},
      {u"H", false},
      {u"I", false},
      {u"J", false},
      {u"K", false},
      {u"L", false},
      {u"M", false},
      kGoodIsSeven}},
    {"ZeroBytesInLines",
     []
     {
         // Subtracting one from sizeof drops only the final terminator, so the embedded zeros
         // reach the file: a zero inside quotes is kept as a UTF-16 zero unit, while the line that
         // starts with a zero byte loses B.
         static constexpr char kLines[] = "\"A\"=\"x\0y\"\n\0\"B\"=dword:1\n\"Good\"=dword:7\n";
         return Body(std::string(kLines, sizeof kLines - 1));
     },
     true,
     {{u"A", true, REG_SZ, Bytes{'x', 0, 0, 0, 'y', 0, 0, 0}}, {u"B", false}, kGoodIsSeven}},
    {"InvalidUtf8",
     [] { return Body("\"A\"=\"\xFF\xFE\"\n\"Good\"=dword:7\n"); },
     true,
     {{u"A", true, REG_SZ, Utf16(u"\xFFFD\xFFFD")}, kGoodIsSeven}},
    {"ValuesBeforeAnySection", [] { return std::string(kHeader) + "\"Good\"=dword:7\n"; }, false, {}},
    {"KeyDeletionSyntax",
     [] { return std::string(kHeader) + "[-HKEY_CURRENT_USER\\Software\\Test]\n\"Good\"=dword:7\n"; },
     false,
     {}},
    {"EmptyPathSegment",
     [] { return std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\\\Test]\n\"Good\"=dword:7\n"; },
     false,
     {}},
    {"DuplicateSectionsAndValues",
     [] { return Body("\"Good\"=dword:1\n[HKEY_CURRENT_USER\\SOFTWARE\\test]\n\"GOOD\"=dword:00000007\n"); },
     true,
     {kGoodIsSeven}},
    {"ValueAboveTheSizeLimit",
     []
     {
         // hex holds kRegMaxValueBytes + 1 zero bytes, the leading 00 plus one per loop pass,
         // which puts it one byte past the limit.
         std::string hex = "00";
         for (uint32_t i = 1; i <= kRegMaxValueBytes; ++i)
             hex += ",00";
         return Body("\"Big\"=hex:" + hex + "\n\"Good\"=dword:7\n");
     },
     true,
     {{u"Big", false}, kGoodIsSeven}},
    {"HundredMegabyteValue",
     [] { return Body("\"Huge\"=\"" + std::string(100u * 1024 * 1024, 'A') + "\"\n\"Good\"=dword:7\n"); },
     true,
     {{u"Huge", false}, kGoodIsSeven}},
    {"EndlessLastLine",
     [] { return Body("\"Good\"=dword:7\n" + std::string(10u * 1024 * 1024, 'x')); },
     true,
     {kGoodIsSeven}},
};

class RegistryDamagedFile : public ::testing::TestWithParam<DamagedRow>
{
protected:
    TempConfigHome m_home;
};

TEST_P(RegistryDamagedFile, ReadsWhatItCanAndWritesOver)
{
    // Each row is checked twice: as read from the damaged file, and after a write that must
    // replace the file.
    const DamagedRow& row = GetParam();
    m_home.WriteFile(row.content());

    EXPECT_EQ(row.keyOpens, KeyOpens(kTestKey));
    for (const Expected& expected : row.values)
    {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(expected.name)));
        const Stored stored = Query(kTestKey, expected.name);
        EXPECT_EQ(expected.present ? kRegSuccess : kRegNotFound, stored.result);
        if (expected.present)
        {
            EXPECT_EQ(expected.type, stored.type);
            EXPECT_EQ(expected.data, stored.data);
        }
    }

    // A writer replaces the damaged file with what could be read plus its own value.
    ASSERT_EQ(kRegSuccess, Set(kTestKey, u"New", REG_DWORD, Dword(1)));
    // After the write, values that were readable keep their data and the rest stay absent, so no
    // damaged line is carried over.
    EXPECT_EQ(Dword(1), Query(kTestKey, u"New").data);
    for (const Expected& expected : row.values)
    {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(expected.name)));
        const Stored stored = Query(kTestKey, expected.name);
        EXPECT_EQ(expected.present, stored.result == kRegSuccess);
        if (expected.present)
        {
            EXPECT_EQ(expected.data, stored.data);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RegistryDamagedFile, ::testing::ValuesIn(kDamagedRows),
                         [](const ::testing::TestParamInfo<DamagedRow>& info)
                         { return std::string(info.param.label); });

} // namespace
