/*
 * Tests the list of recent home folders. UpdatePathHistory builds a new list with a chosen folder
 * first. LoadPathHistory reads the numbered values "0" to "4" and keeps only existing directories,
 * and StorePathHistory writes a list back. The store tests chain load, update and store as a
 * start-up would, which shows that stored numbers above the new count are left in place.
 */
#include "settings/path_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings_store.h"
#include "settings/temp_config_home.h"

namespace
{

using Paths = std::vector<std::u16string>;

// Replaces the list's content with copies of paths, in order.
void Fill(IDvArray_WSTR& list, const Paths& paths)
{
    list.Clear();
    for (const std::u16string& path : paths)
        list.AddCopy(path.c_str());
}

// Copies the list into std::u16string values so whole lists can be compared.
Paths ToPaths(const IDvArray_WSTR& list)
{
    Paths out;
    for (int32_t i = 0; i < list.Count(); ++i)
        out.emplace_back(list.At(i));
    return out;
}

// history is the input list; expected is checked only when changed is true.
struct UpdateRow
{
    const char* label;
    Paths history;
    const char16_t* home;
    bool changed;
    Paths expected;
};

TEST(PathHistory, NewHomeFolderGoesFirst)
{
    // A home equal to the first entry, or an empty or null home, means no change and leaves the
    // output untouched. Otherwise the home goes first, and its copies and every empty entry are
    // dropped from the rest, while repeats of other folders are kept ({"/a", "", "/b", "/a"} with
    // "/b" gives "/b", "/a", "/a"). Matching is case-sensitive, and the list holds at most five,
    // losing the oldest.
    const UpdateRow rows[] = {
        {"SameAsFirstChangesNothing", {u"/a", u"/b"}, u"/a", false, {}},
        {"EmptyHomeChangesNothing", {u"/a"}, u"", false, {}},
        {"NullHomeChangesNothing", {u"/a"}, nullptr, false, {}},
        {"EmptyHistory", {}, u"/a", true, {u"/a"}},
        {"NewFolderFirst", {u"/a", u"/c"}, u"/b", true, {u"/b", u"/a", u"/c"}},
        {"EarlierEntryMovesToTheFront",
         {u"/p", u"/q", u"/s", u"/t"},
         u"/s",
         true,
         {u"/s", u"/p", u"/q", u"/t"}},
        {"EveryCopyAndEveryEmptyEntryRemoved",
         {u"/a", u"", u"/b", u"/a"},
         u"/b",
         true,
         {u"/b", u"/a", u"/a"}},
        {"CaseMatters", {u"/Share"}, u"/share", true, {u"/share", u"/Share"}},
        {"SixthFolderDropsTheOldest",
         {u"/1", u"/2", u"/3", u"/4", u"/5"},
         u"/6",
         true,
         {u"/6", u"/1", u"/2", u"/3", u"/4"}},
    };
    for (const UpdateRow& row : rows)
    {
        SCOPED_TRACE(row.label);
        IDvArray_WSTR history;
        Fill(history, row.history);
        IDvArray_WSTR updated;
        // A sentinel entry shows whether the function wrote to updated at all.
        updated.AddCopy(u"untouched");
        EXPECT_EQ(row.changed, UpdatePathHistory(history, row.home, updated));
        if (row.changed)
            EXPECT_EQ(row.expected, ToPaths(updated));
        else
            EXPECT_EQ(Paths{u"untouched"}, ToPaths(updated));
    }
}

class PathHistoryStoreTest : public ::testing::Test
{
protected:
    // Creates the folders name... below the temporary root and returns their full paths.
    Paths MakeFolders(std::initializer_list<const char*> names)
    {
        Paths out;
        for (const char* name : names)
        {
            const std::filesystem::path path = m_home.Root() / "folders" / name;
            // create_directories also creates the shared "folders" parent on the first call.
            std::filesystem::create_directories(path);
            out.push_back(path.u16string());
        }
        return out;
    }

    TempConfigHome m_home;
};

// Without stored values loading returns false and still clears the caller's list.
TEST_F(PathHistoryStoreTest, FreshProfileGivesAnEmptyHistory)
{
    IDvArray_WSTR history;
    history.AddCopy(u"stale");
    EXPECT_FALSE(LoadPathHistory(history));
    EXPECT_EQ(0, history.Count());
}

// Names "0" to "4" are read in order. A missing directory, an empty text, a plain file and a
// number are each skipped, and "5" is never read. The second pass fills "2" and "4" with real
// folders, which then appear in number order.
TEST_F(PathHistoryStoreTest, LoadingKeepsExistingDirectoriesInOrder)
{
    const Paths folders = MakeFolders({"P", "Q", "R", "S", "T", "U"});
    const std::filesystem::path file = m_home.Root() / "folders" / "plain-file";
    std::ofstream(file) << "x";
    {
        IDvRegKey key;
        ASSERT_EQ(kRegSuccess, key.OpenForWriting(kSettingsPathListKey));
        ASSERT_TRUE(WriteStringValue(key.Get(), u"0", folders[0].c_str()));
        ASSERT_TRUE(WriteStringValue(key.Get(), u"1", (folders[1] + u"-gone").c_str()));
        ASSERT_TRUE(WriteStringValue(key.Get(), u"2", u""));
        ASSERT_TRUE(WriteStringValue(key.Get(), u"3", file.u16string().c_str()));
        ASSERT_TRUE(WriteNumberValue(key.Get(), u"4", 7));
        ASSERT_TRUE(WriteStringValue(key.Get(), u"5", folders[5].c_str())) << "beyond the five names";
    }
    IDvArray_WSTR history;
    EXPECT_TRUE(LoadPathHistory(history));
    EXPECT_EQ(Paths{folders[0]}, ToPaths(history));

    {
        IDvRegKey key;
        ASSERT_EQ(kRegSuccess, key.OpenForWriting(kSettingsPathListKey));
        ASSERT_TRUE(WriteStringValue(key.Get(), u"2", folders[2].c_str()));
        ASSERT_TRUE(WriteStringValue(key.Get(), u"4", folders[4].c_str()));
    }
    EXPECT_TRUE(LoadPathHistory(history));
    EXPECT_EQ((Paths{folders[0], folders[2], folders[4]}), ToPaths(history));
}

// Stored P, Q, R, S, T with Q gone load as P, R, S, T; a start with S writes "0" to "3" and leaves
// the old "4" in place, so the next load shows S, P, R, T, T.
TEST_F(PathHistoryStoreTest, HigherNumbersWrittenEarlierStayInPlace)
{
    const Paths f = MakeFolders({"P", "Q", "R", "S", "T"});
    IDvArray_WSTR history;
    Fill(history, f);
    ASSERT_TRUE(StorePathHistory(history));
    // Removing Q after storing makes the next load drop it.
    std::filesystem::remove(std::filesystem::path(f[1]));

    ASSERT_TRUE(LoadPathHistory(history));
    EXPECT_EQ((Paths{f[0], f[2], f[3], f[4]}), ToPaths(history));

    IDvArray_WSTR updated;
    ASSERT_TRUE(UpdatePathHistory(history, f[3].c_str(), updated));
    ASSERT_TRUE(StorePathHistory(updated));

    ASSERT_TRUE(LoadPathHistory(history));
    EXPECT_EQ((Paths{f[3], f[0], f[2], f[4], f[4]}), ToPaths(history));
}

// An empty entry is skipped without using up a number, so B is stored under "1" and no "2" exists.
TEST_F(PathHistoryStoreTest, EmptyEntriesAreNotWrittenAndDoNotAdvanceTheCounter)
{
    const Paths f = MakeFolders({"A", "B"});
    IDvArray_WSTR history;
    Fill(history, {f[0], u"", f[1]});
    ASSERT_TRUE(StorePathHistory(history));

    IDvRegKey key;
    ASSERT_EQ(kRegSuccess, key.OpenForReading(kSettingsPathListKey));
    IDvString_W value;
    ASSERT_TRUE(ReadStringValue(key.Get(), u"1", value));
    EXPECT_EQ(f[1], std::u16string(value.CStr()));
    EXPECT_FALSE(ReadStringValue(key.Get(), u"2", value));
}

// Each round loads, puts the next folder first and stores; after six rounds the first folder has
// been dropped.
TEST_F(PathHistoryStoreTest, SixDistinctStartsKeepTheFiveMostRecent)
{
    const Paths f = MakeFolders({"1", "2", "3", "4", "5", "6"});
    IDvArray_WSTR history;
    for (const std::u16string& folder : f)
    {
        // Nothing is stored before the first round, so a false load is accepted as long as the
        // list is empty.
        ASSERT_TRUE(LoadPathHistory(history) || history.Count() == 0);
        IDvArray_WSTR updated;
        ASSERT_TRUE(UpdatePathHistory(history, folder.c_str(), updated));
        ASSERT_TRUE(StorePathHistory(updated));
    }
    ASSERT_TRUE(LoadPathHistory(history));
    EXPECT_EQ((Paths{f[5], f[4], f[3], f[2], f[1]}), ToPaths(history));
}

} // namespace
