#pragma once

#include <cstdint>

#include "core/dv_string.h"
#include "platform/registry.h"

// The main window's layout (Layout key) and the file list's column widths (main key).

inline constexpr const char16_t* kValueMainWidth = u"MainWidth";
inline constexpr const char16_t* kValueMainHeight = u"MainHeight";
inline constexpr const char16_t* kValueTaskPanelWidth = u"TaskPanelWidth";

// The task panel's width when none is stored or the stored one does not fit.
inline constexpr uint32_t kDefaultTaskPanelWidth = 200;

// System metrics of the current screen that bound a restored window size, in pixels.
struct IDvScreenMetrics
{
    uint32_t iconWidth = 0;
    uint32_t iconHeight = 0;
    uint32_t screenWidth = 0;
    uint32_t screenHeight = 0;
};

// Reads "MainWidth" and, only when that succeeded, "MainHeight" from the open Layout key. True,
// with width and height set, when both were read and iconWidth <= width < screenWidth and
// iconHeight <= height < screenHeight (unsigned). Otherwise the window keeps its template size and
// width and height are unchanged.
bool ReadMainWindowSize(DvHKEY layoutKey, const IDvScreenMetrics& screen, uint32_t& width, uint32_t& height);

// Reads "TaskPanelWidth" from the open Layout key. True, with width set, when it was read and is
// smaller (unsigned) than clientWidth, the main window's client width after its size was restored.
bool ReadTaskPanelWidth(DvHKEY layoutKey, uint32_t clientWidth, uint32_t& width);

// Stores the layout when the main window is destroyed. Creates or opens the Layout key; when that
// fails nothing is stored. With placementKnown, writes the restored-state size as "MainWidth" and
// "MainHeight"; without, deletes both. Then writes "TaskPanelWidth" in either case. A single write
// that fails does not stop the others. Returns whether the key opened.
bool StoreMainWindowLayout(bool placementKnown, uint32_t restoredWidth, uint32_t restoredHeight,
                           uint32_t taskPanelWidth);

// Gives widths[i] (for i below count) the width of token i of a "ListViewColWidths" text split at
// ",": the token's leading decimal digits (none: 0), applied only when greater than 0. Tokens
// beyond count are ignored; columns without a token keep their width. No trimming.
void ApplyColumnWidths(const IDvString_W& text, int32_t* widths, int32_t count);

// Opens the main key for reading and applies a non-empty "ListViewColWidths" to widths. Returns
// whether the key opened.
bool LoadColumnWidths(int32_t* widths, int32_t count);

// The "ListViewColWidths" text: each width as "%d," in column order, then every leading and
// trailing "," removed; four columns of 150, 100, 120 and 120 give 150,100,120,120.
void FormatColumnWidths(const int32_t* widths, int32_t count, IDvString_W& text);

// Creates or opens the main key and writes the widths' text; nothing when the key cannot be
// created. Returns whether the value was written.
bool StoreColumnWidths(const int32_t* widths, int32_t count);
