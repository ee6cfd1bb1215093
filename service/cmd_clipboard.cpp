// "clipboard": reads or replaces the host's clipboard text.
//
// On the wire a line break is a single CR. Reading turns each CR LF pair of the clipboard into CR;
// writing turns each CR and each CR LF pair into CR LF. A LF without a CR before it passes
// unchanged both ways.

#include <algorithm>
#include <strings.h>
#include <vector>

#include "platform/notify_target.h"
#include "service/service_pelm.h"

namespace
{
// Text written with "put" is kept up to this many bytes (3 MiB); the rest of the body is read and
// dropped.
constexpr int32_t kClipboardLimit = 3145728;

// value (length bytes, may hold 0 bytes) is word, ignoring ASCII case.
bool IsWord(const char* value, int32_t length, const char* word)
{
    const auto wordLength = static_cast<int32_t>(std::char_traits<char>::length(word));
    return length == wordLength && ::strncasecmp(value, word, static_cast<size_t>(length)) == 0;
}

// The clipboard text as UTF-8 with each CR LF pair written as CR.
void ToWire(const IDvString_W& text, IDvString_A& out)
{
    IDvString_W wire;
    wire.Reserve(text.Length());
    const char16_t* units = text.CStr();
    int32_t runStart = 0;
    for (int32_t i = 0; i < text.Length(); ++i)
    {
        if (units[i] == u'\r' && i + 1 < text.Length() && units[i + 1] == u'\n')
        {
            wire.Append(units + runStart, i + 1 - runStart);
            runStart = i + 2;
            ++i;
        }
    }
    wire.Append(units + runStart, text.Length() - runStart);
    out.Clear();
    out.AppendUtf8(wire.CStr(), wire.Length());
}

// Collects the body of "put" run by run, with CR and CR LF turned into CR LF. The state of the
// last byte spans runs, so a pair whose CR ends one run and whose LF begins the next is one pair.
class PutCollector
{
public:
    explicit PutCollector(int64_t announced)
    {
        if (announced > 0)
            m_text.Reserve(static_cast<int32_t>(std::min<int64_t>(announced, kClipboardLimit)));
    }

    void Take(const char* bytes, int32_t length)
    {
        // The limit is checked per run: the run that passes it is kept whole.
        if (m_text.Length() >= kClipboardLimit)
        {
            m_dropped = true;
            return;
        }
        m_scratch.clear();
        for (int32_t i = 0; i < length; ++i)
        {
            const char byte = bytes[i];
            if (byte == '\n' && m_afterCR)
            {
                m_afterCR = false;
                continue; // written with the CR
            }
            m_afterCR = byte == '\r';
            m_scratch.push_back(byte);
            if (m_afterCR)
                m_scratch.push_back('\n');
        }
        // Growth in steps that at least double, not one exact step per run.
        const int64_t needed = static_cast<int64_t>(m_text.Length()) + static_cast<int64_t>(m_scratch.size());
        if (needed > m_text.Capacity())
            m_text.Reserve(static_cast<int32_t>(std::max<int64_t>(needed, int64_t{m_text.Capacity()} * 2)));
        m_text.Append(m_scratch.data(), static_cast<int32_t>(m_scratch.size()));
    }

    // The collected text as UTF-16. When bytes were dropped the cut may have split a UTF-8
    // sequence; its first bytes are left out rather than decoded into a replacement character.
    void Text(IDvString_W& text) const
    {
        int32_t length = m_text.Length();
        if (m_dropped)
            length = CompleteUtf8Length(m_text.CStr(), length);
        text.AssignFromUtf8(m_text.CStr(), length);
    }

private:
    // length less a UTF-8 sequence that the end of the text cuts short.
    static int32_t CompleteUtf8Length(const char* bytes, int32_t length)
    {
        int32_t lead = length - 1;
        while (lead >= 0 && length - lead <= 4 && (static_cast<unsigned char>(bytes[lead]) & 0xC0) == 0x80)
            --lead;
        if (lead < 0)
            return length;
        const auto first = static_cast<unsigned char>(bytes[lead]);
        const int32_t expected = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        return length - lead < expected ? lead : length;
    }

    IDvString_A m_text;
    std::vector<char> m_scratch;
    bool m_afterCR = false;
    bool m_dropped = false;
};
} // namespace

void IDvService_PELM::CmdClipboard()
{
    int32_t modeLength = 0;
    int32_t typeLength = 0;
    const char* mode = ParamValue("mode", modeLength);
    const char* type = ParamValue("type", typeLength);
    if (mode == nullptr || modeLength == 0 || type == nullptr || typeLength == 0)
    {
        SendStatusPage(400);
        return;
    }
    if (!IsWord(type, typeLength, "text"))
    {
        SendStatusPage(501);
        return;
    }

    if (IsWord(mode, modeLength, "get"))
    {
        // No target, or one that did not answer (the server stopping), is an empty clipboard.
        IDvString_W text;
        if (m_notifyWindow == nullptr ||
            m_notifyWindow->Send(kClipboardGetText, reinterpret_cast<intptr_t>(&text)) == 0)
            text.Clear();
        IDvString_A bytes;
        ToWire(text, bytes);
        SendTextReply(bytes.CStr(), bytes.Length());
        return;
    }

    if (IsWord(mode, modeLength, "put"))
    {
        PutCollector collector(m_request.contentLength);
        const bool complete = ReadRequestBody(
            [&collector](const char* bytes, int32_t length)
            {
                collector.Take(bytes, length);
                return true;
            });
        if (complete)
        {
            IDvString_W text;
            collector.Text(text);
            // An empty body leaves the clipboard as it is. Whether the text was taken or not, the
            // reply is the same.
            if (!text.IsEmpty() && m_notifyWindow != nullptr)
                m_notifyWindow->Send(kClipboardSetText, reinterpret_cast<intptr_t>(&text));
        }
        SendStatusPage(200);
        return;
    }

    SendStatusPage(501);
}
