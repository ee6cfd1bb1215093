/*
 * Reads and writes the main window's size, the task panel's width and the file list's column
 * widths in the settings store, and checks each stored size against the current screen or client
 * area before using it. Column widths travel as comma-separated text: FormatColumnWidths writes it
 * and ApplyColumnWidths parses it back, leaving any column without a usable token unchanged.
 */
#include "settings/layout_settings.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "settings/settings_store.h"

bool ReadMainWindowSize(DvHKEY layoutKey, const IDvScreenMetrics& screen, uint32_t& width, uint32_t& height)
{
    uint32_t storedWidth = 0;
    uint32_t storedHeight = 0;
    if (!ReadNumberValue(layoutKey, kValueMainWidth, storedWidth) ||
        !ReadNumberValue(layoutKey, kValueMainHeight, storedHeight))
        return false;
    // The upper bounds are exclusive: on a 1920-pixel-wide screen a stored width of 1920 is
    // refused. Metrics left at 0 refuse every size.
    if (storedHeight < screen.iconHeight || storedHeight >= screen.screenHeight ||
        storedWidth < screen.iconWidth || storedWidth >= screen.screenWidth)
        return false;
    width = storedWidth;
    height = storedHeight;
    return true;
}

bool ReadTaskPanelWidth(DvHKEY layoutKey, uint32_t clientWidth, uint32_t& width)
{
    uint32_t stored = 0;
    // With a client width of 800, a stored 800 is refused and width keeps the caller's value.
    if (!ReadNumberValue(layoutKey, kValueTaskPanelWidth, stored) || stored >= clientWidth)
        return false;
    width = stored;
    return true;
}

bool StoreMainWindowLayout(bool placementKnown, uint32_t restoredWidth, uint32_t restoredHeight,
                           uint32_t taskPanelWidth)
{
    IDvRegKey key;
    if (key.OpenForWriting(kSettingsLayoutKey) != kRegSuccess)
        return false;
    if (placementKnown)
    {
        WriteNumberValue(key.Get(), kValueMainWidth, restoredWidth);
        WriteNumberValue(key.Get(), kValueMainHeight, restoredHeight);
    }
    else
    {
        DvRegDeleteValue(key.Get(), kValueMainWidth);
        DvRegDeleteValue(key.Get(), kValueMainHeight);
    }
    WriteNumberValue(key.Get(), kValueTaskPanelWidth, taskPanelWidth);
    return true;
}

void ApplyColumnWidths(const IDvString_W& text, int32_t* widths, int32_t count)
{
    const char16_t* units = text.CStr();
    const int32_t length = text.Length();
    int32_t pos = 0;
    // The test pos <= length lets the token after a final "," be read as empty. For "150,,120"
    // with count 3, column 0 gets 150, column 1 keeps its width, and column 2 gets 120.
    for (int32_t column = 0; column < count && pos <= length; ++column)
    {
        // Leading digits only; a width too large for int saturates (it is still "greater than 0").
        int64_t width = 0;
        while (pos < length && units[pos] >= u'0' && units[pos] <= u'9')
        {
            // Capping at the int32 maximum keeps width * 10 far from int64 overflow on long runs
            // of digits.
            width = std::min<int64_t>(width * 10 + (units[pos] - u'0'), std::numeric_limits<int32_t>::max());
            ++pos;
        }
        // A token of zero or without leading digits, such as "abc", leaves that column's width as
        // it was.
        if (width > 0)
            widths[column] = static_cast<int32_t>(width);
        while (pos < length && units[pos] != u',')
            ++pos;
        // Past the "," that ends this token, or past the end after the last token.
        ++pos;
    }
}

bool LoadColumnWidths(int32_t* widths, int32_t count)
{
    IDvRegKey key;
    if (key.OpenForReading(kSettingsMainKey) != kRegSuccess)
        return false;
    IDvString_W text;
    // A value that is missing or empty changes nothing, and the result is still true because the
    // key opened.
    if (ReadStringValue(key.Get(), kValueListViewColWidths, text) && !text.IsEmpty())
        ApplyColumnWidths(text, widths, count);
    return true;
}

void FormatColumnWidths(const int32_t* widths, int32_t count, IDvString_W& text)
{
    text.Clear();
    IDvString_A narrow;
    // Sixteen bytes hold the longest int32, "-2147483648", with its comma and terminator.
    char number[16];
    for (int32_t column = 0; column < count; ++column)
    {
        std::snprintf(number, sizeof number, "%d,", widths[column]);
        narrow.Append(number);
    }
    const char* begin = narrow.CStr();
    int32_t length = narrow.Length();
    while (length > 0 && *begin == ',')
    {
        ++begin;
        --length;
    }
    // Drops the separator after the last width; with count 0 the text stays empty.
    while (length > 0 && begin[length - 1] == ',')
        --length;
    text.AppendFromBytes(begin, length, kCodePageUtf8);
}

bool StoreColumnWidths(const int32_t* widths, int32_t count)
{
    IDvRegKey key;
    if (key.OpenForWriting(kSettingsMainKey) != kRegSuccess)
        return false;
    IDvString_W text;
    FormatColumnWidths(widths, count, text);
    return WriteStringValue(key.Get(), kValueListViewColWidths, text.CStr());
}
