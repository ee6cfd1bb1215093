/*
 * Tests the headless text clipboard and AnswerClipboardNotify, which maps the get-text and
 * set-text notify codes onto it. The table test shows which codes count as handled and what result
 * each gives, with or without a string parameter. The last test sends these codes through a
 * headless notify target from the test thread. They are answered on the NotifyLoop thread, and
 * after CancelSends a send returns 0 without reaching the clipboard.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/dv_string.h"
#include "platform/clipboard.h"
#include "platform/headless_notify.h"
#include "support/notify_loop.h"

namespace
{
std::u16string Text(const IDvString_W& text)
{
    return std::u16string(text.CStr(), static_cast<size_t>(text.Length()));
}

TEST(TextStoreClipboard, StartsEmptyAndKeepsTheLastText)
{
    IDvTextStoreClipboard clipboard;
    IDvString_W text(u"stale");
    // A fresh clipboard reports success and replaces the old content of the string with empty
    // text.
    EXPECT_TRUE(clipboard.GetText(text));
    EXPECT_EQ(Text(text), u"");

    EXPECT_TRUE(clipboard.SetText(IDvString_W(u"first\r\nline")));
    // Each SetText replaces the earlier text, so only the last one is read back.
    EXPECT_TRUE(clipboard.SetText(IDvString_W(u"Grüße €")));
    EXPECT_TRUE(clipboard.GetText(text));
    EXPECT_EQ(Text(text), u"Grüße €");
}

TEST(AnswerClipboardNotify, Table)
{
    struct Row
    {
        const char* name;
        intptr_t code;
        bool withParam;
        bool handled;
        intptr_t result;
    };
    // A missing string parameter still counts as handled but gives result 0. An unrelated code is
    // not handled and leaves result at its starting -7.
    const Row rows[] = {
        {"get", kClipboardGetText, true, true, 1},
        {"set", kClipboardSetText, true, true, 1},
        {"get without a text to fill", kClipboardGetText, false, true, 0},
        {"set without a text", kClipboardSetText, false, true, 0},
        {"another code", PANEL_SHOW_FOLDER, true, false, -7},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        IDvTextStoreClipboard clipboard;
        IDvString_W text(u"x");
        intptr_t result = -7;
        // Param 0 stands for "no string" in the withoutParam rows.
        const intptr_t param = row.withParam ? reinterpret_cast<intptr_t>(&text) : 0;
        EXPECT_EQ(AnswerClipboardNotify(clipboard, row.code, param, result), row.handled);
        EXPECT_EQ(result, row.result);
    }
}

// The service's path to the clipboard: Send from an engine thread, answered on the loop thread.
TEST(AnswerClipboardNotify, ThroughTheNotifyTargetFromAnotherThread)
{
    IDvTextStoreClipboard clipboard;
    std::thread::id handledOn;
    IDvHeadlessNotifyTarget target(
        [&](intptr_t code, intptr_t param) -> intptr_t
        {
            handledOn = std::this_thread::get_id();
            intptr_t result = 0;
            return AnswerClipboardNotify(clipboard, code, param, result) ? result : 0;
        });
    pelmtest::NotifyLoop loop(target);

    const IDvString_W put(u"a\r\nb");
    EXPECT_EQ(target.Send(kClipboardSetText, reinterpret_cast<intptr_t>(&put)), 1);
    // The handler records its thread id, and this must match the loop's thread, not the test
    // thread that called Send.
    EXPECT_EQ(handledOn, loop.thread.get_id());
    IDvString_W got;
    EXPECT_EQ(target.Send(kClipboardGetText, reinterpret_cast<intptr_t>(&got)), 1);
    EXPECT_EQ(Text(got), u"a\r\nb");

    // A stopping server: the send is answered 0 and the clipboard is not asked.
    target.CancelSends();
    IDvString_W none;
    EXPECT_EQ(target.Send(kClipboardGetText, reinterpret_cast<intptr_t>(&none)), 0);
    EXPECT_EQ(Text(none), u"");
}
} // namespace
