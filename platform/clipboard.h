#pragma once

#include <cstdint>

#include "core/dv_string.h"

// The host's clipboard text as the file service reads and replaces it.
//
// A clipboard belongs to the user-interface thread (the desktop program's QClipboard may only be
// used there). The file service runs on the listener thread and so never calls an IDvClipboard
// itself: it sends kClipboardGetText or kClipboardSetText (platform/notify_target.h) through the
// notify target, and the handler on the user-interface thread answers with
// AnswerClipboardNotify. Implementations need no locking for that reason.
class IDvClipboard
{
public:
    IDvClipboard() = default;
    virtual ~IDvClipboard() = default;
    IDvClipboard(const IDvClipboard&) = delete;
    IDvClipboard& operator=(const IDvClipboard&) = delete;

    // Fills text with the clipboard's text, replacing what it held; a clipboard without text gives
    // the empty text and true. False when the clipboard cannot be read; text is then empty.
    virtual bool GetText(IDvString_W& text) = 0;
    // Replaces the clipboard's whole content with text. False when it cannot be changed; the
    // clipboard then stays as it was.
    virtual bool SetText(const IDvString_W& text) = 0;
};

// The clipboard of a program without a desktop: a text kept inside the process, so that clients
// of the headless server can still pass text to each other through it. Starts empty.
class IDvTextStoreClipboard : public IDvClipboard
{
public:
    bool GetText(IDvString_W& text) override;
    bool SetText(const IDvString_W& text) override;

private:
    IDvString_W m_text;
};

// For the notify handler on the user-interface thread: when code is kClipboardGetText (param: an
// IDvString_W* to fill) or kClipboardSetText (param: a const IDvString_W*), runs it on clipboard,
// sets result to what Send is to return (1 success, 0 failure or a null param) and gives true.
// Any other code gives false and leaves result alone.
bool AnswerClipboardNotify(IDvClipboard& clipboard, intptr_t code, intptr_t param, intptr_t& result);
