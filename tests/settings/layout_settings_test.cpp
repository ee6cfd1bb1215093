/*
 * Tests the layout settings: reading the main window size and the task panel width against bounds
 * taken from the screen or the client area, and storing or deleting them under the Layout key. It
 * also covers the comma-separated column width text, which is parsed, formatted, stored and
 * loaded. Each fixture test has its own TempConfigHome, so values written in one test are not seen
 * in the next.
 */
#include "settings/layout_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "settings/settings_store.h"
#include "settings/temp_config_home.h"

namespace
{

class LayoutSettingsTest : public ::testing::Test
{
protected:
    // Writes each name/value pair as a number under the Layout key. An ASSERT inside this static
    // helper only returns from the helper, so the calling test carries on after a failure.
    static void StoreLayoutNumbers(std::initializer_list<std::pair<const char16_t*, uint32_t>> values)
    {
        IDvRegKey key;
        ASSERT_EQ(kRegSuccess, key.OpenForWriting(kSettingsLayoutKey));
        for (const auto& [name, value] : values)
            ASSERT_TRUE(WriteNumberValue(key.Get(), name, value));
    }

    // True only if the key opens and the value reads as a four-byte number; used to check deletion
    // as well as presence.
    static bool ReadNumber(const char16_t* subKey, const char16_t* name, uint32_t& value)
    {
        IDvRegKey key;
        return key.OpenForReading(subKey) == kRegSuccess && ReadNumberValue(key.Get(), name, value);
    }

    TempConfigHome m_home;
};

// The rows treat 32 by 32 as the smallest accepted size and 1920 by 1080 as an exclusive upper
// bound, matching the four numbers here.
const IDvScreenMetrics kScreen{32, 32, 1920, 1080};

// width and height are the outputs expected after the call; 0 means untouched, since the test
// starts both at 0.
struct SizeRow
{
    const char* label;
    std::vector<std::pair<const char16_t*, uint32_t>> stored;
    bool applied;
    uint32_t width;
    uint32_t height;
};

TEST_F(LayoutSettingsTest, MainWindowSizeWithinTheScreenIsRestored)
{
    // A size equal to the screen is rejected, 32 is accepted and 31 is not. A stored 0xFFFFFF00 is
    // judged as a large unsigned number, not a negative one. A single missing value rejects the
    // pair and leaves both outputs at 0.
    const SizeRow rows[] = {
        {"Fits", {{kValueMainWidth, 800}, {kValueMainHeight, 600}}, true, 800, 600},
        {"IconSizeAccepted", {{kValueMainWidth, 32}, {kValueMainHeight, 32}}, true, 32, 32},
        {"JustBelowTheScreen", {{kValueMainWidth, 1919}, {kValueMainHeight, 1079}}, true, 1919, 1079},
        {"ScreenWidthRejected", {{kValueMainWidth, 1920}, {kValueMainHeight, 600}}, false, 0, 0},
        {"ScreenHeightRejected", {{kValueMainWidth, 800}, {kValueMainHeight, 1080}}, false, 0, 0},
        {"BelowIconWidth", {{kValueMainWidth, 31}, {kValueMainHeight, 600}}, false, 0, 0},
        {"BelowIconHeight", {{kValueMainWidth, 800}, {kValueMainHeight, 31}}, false, 0, 0},
        {"NegativeIsHugeUnsigned", {{kValueMainWidth, 0xFFFFFF00}, {kValueMainHeight, 600}}, false, 0, 0},
        {"HeightMissing", {{kValueMainWidth, 800}}, false, 0, 0},
        {"WidthMissing", {{kValueMainHeight, 600}}, false, 0, 0},
    };
    for (const SizeRow& row : rows)
    {
        SCOPED_TRACE(row.label);
        // A fresh home for each row, so each row starts with no stored values.
        TempConfigHome home;
        {
            IDvRegKey key;
            ASSERT_EQ(kRegSuccess, key.OpenForWriting(kSettingsLayoutKey));
            for (const auto& [name, value] : row.stored)
                ASSERT_TRUE(WriteNumberValue(key.Get(), name, value));
        }
        IDvRegKey key;
        ASSERT_EQ(kRegSuccess, key.OpenForReading(kSettingsLayoutKey));
        uint32_t width = 0;
        uint32_t height = 0;
        EXPECT_EQ(row.applied, ReadMainWindowSize(key.Get(), kScreen, width, height));
        EXPECT_EQ(row.width, width);
        EXPECT_EQ(row.height, height);
    }
}

// The stored 250 applies only when it is strictly smaller than the client width: 251 passes and
// 250 is rejected. On rejection the output keeps the caller's default.
TEST_F(LayoutSettingsTest, TaskPanelWidthMustBeSmallerThanTheClientWidth)
{
    StoreLayoutNumbers({{kValueTaskPanelWidth, 250}});
    IDvRegKey key;
    ASSERT_EQ(kRegSuccess, key.OpenForReading(kSettingsLayoutKey));
    const struct
    {
        uint32_t clientWidth;
        bool applied;
    } rows[] = {{251, true}, {1000, true}, {250, false}, {100, false}, {0, false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.clientWidth);
        uint32_t width = kDefaultTaskPanelWidth;
        EXPECT_EQ(row.applied, ReadTaskPanelWidth(key.Get(), row.clientWidth, width));
        EXPECT_EQ(row.applied ? 250u : kDefaultTaskPanelWidth, width);
    }
    uint32_t width = kDefaultTaskPanelWidth;
    // A null key stands for a missing Layout key; it is refused and width is left alone.
    EXPECT_FALSE(ReadTaskPanelWidth(nullptr, 1000, width)) << "Layout key missing";
    EXPECT_EQ(kDefaultTaskPanelWidth, width);
}

TEST_F(LayoutSettingsTest, StoringTheLayoutWritesOrDeletesTheSize)
{
    // The first argument says whether a placement exists; with true, all three numbers are
    // written.
    ASSERT_TRUE(StoreMainWindowLayout(true, 1024, 700, 220));
    uint32_t value = 0;
    ASSERT_TRUE(ReadNumber(kSettingsLayoutKey, kValueMainWidth, value));
    EXPECT_EQ(1024u, value);
    ASSERT_TRUE(ReadNumber(kSettingsLayoutKey, kValueMainHeight, value));
    EXPECT_EQ(700u, value);
    ASSERT_TRUE(ReadNumber(kSettingsLayoutKey, kValueTaskPanelWidth, value));
    EXPECT_EQ(220u, value);

    // Without a placement the size is forgotten, the task panel width is still stored.
    ASSERT_TRUE(StoreMainWindowLayout(false, 0, 0, 180));
    EXPECT_FALSE(ReadNumber(kSettingsLayoutKey, kValueMainWidth, value));
    EXPECT_FALSE(ReadNumber(kSettingsLayoutKey, kValueMainHeight, value));
    ASSERT_TRUE(ReadNumber(kSettingsLayoutKey, kValueTaskPanelWidth, value));
    EXPECT_EQ(180u, value);
    ASSERT_TRUE(StoreMainWindowLayout(false, 0, 0, 180)) << "deleting absent values is no failure";
}

TEST_F(LayoutSettingsTest, NothingIsStoredWhenTheKeyCannotBeCreated)
{
    // A plain file placed where the configuration folder would go means no settings key can be
    // created below it.
    const std::filesystem::path blocker = m_home.Root() / "not-a-folder";
    {
        // The inner scope closes the stream, so the file exists with content before
        // XDG_CONFIG_HOME is pointed at it.
        std::ofstream(blocker) << "x";
    }
    setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    // Both the layout and the column widths must report failure.
    EXPECT_FALSE(StoreMainWindowLayout(true, 1024, 700, 220));
    const int32_t widths[] = {150, 100};
    EXPECT_FALSE(StoreColumnWidths(widths, 2));
}

struct ColumnRow
{
    const char* label;
    std::u16string text;
    std::vector<int32_t> expected; // from the defaults 10, 20, 30, 40
};

// Tokens are applied by position, and each contributes its leading decimal digits. An empty, zero,
// signed or digitless token keeps the default. Example "55px,x9,7 ,  8": 55 is applied, "x9" has
// no leading digit, "7 " gives 7, and "  8" starts with spaces so the fourth stays 40. A value
// beyond int32 saturates at 2147483647.
TEST(ColumnWidths, TokensGiveTheWidthsOfTheirColumns)
{
    const ColumnRow rows[] = {
        {"AllColumns", u"150,100,120,120", {150, 100, 120, 120}},
        {"EmptyTokensKeepDefaults", u",,200,,80", {10, 20, 200, 40}},
        {"FewerTokens", u"300", {300, 20, 30, 40}},
        {"LeadingDigitsOnly", u"55px,x9,7 ,  8", {55, 20, 7, 40}},
        {"ZeroNotApplied", u"0,00,5", {10, 20, 5, 40}},
        {"SignNotADigit", u"-5,+6", {10, 20, 30, 40}},
        {"TooLargeSaturates", u"99999999999", {2147483647, 20, 30, 40}},
        {"Empty", u"", {10, 20, 30, 40}},
    };
    for (const ColumnRow& row : rows)
    {
        SCOPED_TRACE(row.label);
        std::vector<int32_t> widths = {10, 20, 30, 40};
        IDvString_W text;
        text.Assign(row.text.c_str());
        ApplyColumnWidths(text, widths.data(), static_cast<int32_t>(widths.size()));
        EXPECT_EQ(row.expected, widths);
    }
}

// Widths are written as signed decimals with no trailing comma; the old "old" content is replaced,
// and zero columns give an empty text.
TEST(ColumnWidths, TextJoinsTheWidthsWithCommas)
{
    const struct
    {
        const char* label;
        std::vector<int32_t> widths;
        std::u16string expected;
    } rows[] = {
        {"FourColumns", {150, 100, 120, 120}, u"150,100,120,120"},
        {"OneColumn", {75}, u"75"},
        {"NoColumns", {}, u""},
        {"NegativeWidth", {-1, 0}, u"-1,0"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.label);
        IDvString_W text(u"old");
        FormatColumnWidths(row.widths.data(), static_cast<int32_t>(row.widths.size()), text);
        EXPECT_EQ(row.expected, std::u16string(text.CStr(), static_cast<size_t>(text.Length())));
    }
}

// Loading returns false and leaves the array as it is when nothing is stored. A stored text is
// read with the same token rules as ApplyColumnWidths, which the last block shows by writing the
// file directly.
TEST_F(LayoutSettingsTest, ColumnWidthsAreStoredAndLoaded)
{
    std::vector<int32_t> widths = {10, 20, 30, 40};
    EXPECT_FALSE(LoadColumnWidths(widths.data(), 4)) << "fresh profile";
    EXPECT_EQ((std::vector<int32_t>{10, 20, 30, 40}), widths);

    const int32_t stored[] = {150, 100, 120, 120};
    ASSERT_TRUE(StoreColumnWidths(stored, 4));
    // The widths are stored as one text value named ListViewColWidths in the registry text format.
    EXPECT_NE(std::string::npos, m_home.ReadFile().find("\"ListViewColWidths\"=\"150,100,120,120\"\n"));
    EXPECT_TRUE(LoadColumnWidths(widths.data(), 4));
    EXPECT_EQ((std::vector<int32_t>{150, 100, 120, 120}), widths);

    m_home.WriteFile("Windows Registry Editor Version 5.00\n\n"
                     "[HKEY_CURRENT_USER\\Software\\Dorvik Networks\\PelmPortableServer]\n"
                     "\"ListViewColWidths\"=\",,200,,80\"\n");
    widths = {10, 20, 30, 40};
    EXPECT_TRUE(LoadColumnWidths(widths.data(), 4));
    EXPECT_EQ((std::vector<int32_t>{10, 20, 200, 40}), widths);
}

} // namespace
