/*
 * Keeps clipboard text inside the process, and routes the two clipboard notify codes to an
 * IDvClipboard's GetText or SetText.
 */
#include "platform/clipboard.h"

#include "platform/notify_target.h"

bool IDvTextStoreClipboard::GetText(IDvString_W& text)
{
    text.Assign(m_text);
    return true;
}

bool IDvTextStoreClipboard::SetText(const IDvString_W& text)
{
    m_text.Assign(text);
    return true;
}

bool AnswerClipboardNotify(IDvClipboard& clipboard, intptr_t code, intptr_t param, intptr_t& result)
{
    if (code == kClipboardGetText)
    {
        auto* text = reinterpret_cast<IDvString_W*>(param);
        // A null param gives 0 without calling the clipboard, and a handled code still returns
        // true.
        result = text != nullptr && clipboard.GetText(*text) ? 1 : 0;
        return true;
    }
    if (code == kClipboardSetText)
    {
        const auto* text = reinterpret_cast<const IDvString_W*>(param);
        result = text != nullptr && clipboard.SetText(*text) ? 1 : 0;
        return true;
    }
    return false;
}
