/*
 * Keeps the list of recent home folders in the PathList key. LoadPathHistory reads the numbered
 * values and keeps only those naming an existing directory. UpdatePathHistory builds a new list
 * with the chosen folder first, and returns false when nothing would change. StorePathHistory
 * writes the list back under renumbered names.
 */
#include "settings/path_history.h"

#include <sys/stat.h>

#include "platform/registry.h"
#include "settings/settings_store.h"

namespace
{

// Compares unit by unit and stops at the first difference or at the end of a; the last test checks
// that both ended together, so "/a" and "/ab" differ.
bool SameFolder(const char16_t* a, const char16_t* b)
{
    while (*a != 0 && *a == *b)
    {
        ++a;
        ++b;
    }
    return *a == *b;
}

bool IsExistingDirectory(const char16_t* path)
{
    // stat needs a narrow path, so the UTF-16 text is converted to UTF-8 first.
    IDvString_A narrow;
    narrow.AppendUtf8(path);
    struct stat info
    {
    };
    return stat(narrow.CStr(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Value names "0", "1", ...
void FormatIndex(int32_t index, char16_t (&name)[12])
{
    // Digits come out lowest first and are copied back reversed: 12 collects "21", then name holds
    // "12". The do-while makes 0 give "0".
    char16_t digits[12];
    int32_t n = 0;
    do
    {
        digits[n++] = static_cast<char16_t>(u'0' + index % 10);
        index /= 10;
    } while (index > 0);
    for (int32_t i = 0; i < n; ++i)
        name[i] = digits[n - 1 - i];
    name[n] = 0;
}

} // namespace

bool LoadPathHistory(IDvArray_WSTR& history)
{
    history.Clear();
    IDvRegKey key;
    if (key.OpenForReading(kSettingsPathListKey) != kRegSuccess)
        return false;
    IDvString_W path;
    char16_t name[12];
    for (int32_t index = 0; index < kPathHistoryMax; ++index)
    {
        FormatIndex(index, name);
        // A failed read, an empty value or a vanished folder skips only that slot; later slots are
        // still read.
        if (ReadStringValue(key.Get(), name, path) && !path.IsEmpty() && IsExistingDirectory(path.CStr()))
            history.AddCopy(path.CStr());
    }
    return true;
}

bool UpdatePathHistory(const IDvArray_WSTR& history, const char16_t* homeFolder, IDvArray_WSTR& updated)
{
    if (homeFolder == nullptr || homeFolder[0] == 0)
        return false;
    // Choosing the folder already at the top changes nothing, so false means there is nothing to
    // store.
    if (history.Count() > 0 && SameFolder(history.At(0), homeFolder))
        return false;
    updated.Clear();
    updated.AddCopy(homeFolder);
    // Stops at kPathHistoryMax entries; with homeFolder first, at most four older entries remain.
    for (int32_t i = 0; i < history.Count() && updated.Count() < kPathHistoryMax; ++i)
    {
        const char16_t* entry = history.At(i);
        if (entry[0] != 0 && !SameFolder(entry, homeFolder))
            updated.AddCopy(entry);
    }
    return true;
}

bool StorePathHistory(const IDvArray_WSTR& history)
{
    IDvRegKey key;
    if (key.OpenForWriting(kSettingsPathListKey) != kRegSuccess)
        return false;
    char16_t name[12];
    int32_t counter = 0;
    for (int32_t i = 0; i < history.Count(); ++i)
    {
        const char16_t* entry = history.At(i);
        if (entry[0] == 0)
            continue;
        // The counter advances only for written entries, so skipped empty entries leave no gap in
        // the names.
        FormatIndex(counter++, name);
        WriteStringValue(key.Get(), name, entry);
    }
    return true;
}
