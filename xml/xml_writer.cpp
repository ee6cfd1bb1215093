#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/utf_codec.h"
#include "xml/xml_element.h"
#include "xml/xml_entities.h"

// The writer runs the same walk twice: once to measure the output, once to copy it into storage
// reserved in one step. The text buffers grow to exactly the size asked for on every growing
// append, so appending piece by piece would copy the whole document again for every piece.

namespace
{
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
constexpr int64_t kDeclarationLength = sizeof(kDeclaration) - 1;

class SizeSink
{
public:
    explicit SizeSink(int64_t limit) : m_limit(limit) {}

    void Bytes(const char*, int64_t n) { m_size += n; }
    void Tabs(int64_t n) { m_size += n; }
    void Utf8(const char16_t* units, int32_t n) { m_size += Utf16ToUtf8(units, n, nullptr); }
    // Lets a walk over a huge tree stop as soon as the output cannot fit anyway.
    bool Full() const { return m_size > m_limit; }
    int64_t Size() const { return m_size; }

private:
    int64_t m_limit;
    int64_t m_size = 0;
};

// Writes into storage that the size pass has proven large enough.
class CopySink
{
public:
    explicit CopySink(char* out) : m_out(out) {}

    void Bytes(const char* bytes, int64_t n)
    {
        std::memcpy(m_out, bytes, static_cast<size_t>(n));
        m_out += n;
    }
    void Tabs(int64_t n)
    {
        std::memset(m_out, '\t', static_cast<size_t>(n));
        m_out += n;
    }
    void Utf8(const char16_t* units, int32_t n) { m_out += Utf16ToUtf8(units, n, m_out); }
    bool Full() const { return false; }

private:
    char* m_out;
};

template <typename Sink> void Literal(Sink& sink, const char* text)
{
    sink.Bytes(text, static_cast<int64_t>(std::strlen(text)));
}

// Entity characters are ASCII, so cutting the value at them never splits a surrogate pair and the
// runs convert exactly as the whole escaped value would.
template <typename Sink> void EscapedValue(Sink& sink, const IDvString_W& value)
{
    const char16_t* units = value.CStr();
    const int32_t n = value.Length();
    int32_t runStart = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const XmlEntity* entity = XmlEntityForCharacter(units[i]);
        if (entity == nullptr)
            continue;
        sink.Utf8(units + runStart, i - runStart);
        sink.Bytes("&", 1);
        sink.Bytes(entity->m_name, entity->m_nameLength);
        sink.Bytes(";", 1);
        runStart = i + 1;
    }
    sink.Utf8(units + runStart, n - runStart);
}

// The start tag and attribute lines, then either the line that closes the start tag (element
// with children) or the "/>" line (element without children).
template <typename Sink> void StartTag(Sink& sink, const XmlElement* element, int64_t depth)
{
    sink.Tabs(depth);
    sink.Bytes("<", 1);
    sink.Utf8(element->m_name.CStr(), element->m_name.Length());
    for (const XmlAttribute* attribute = element->m_firstAttribute; attribute != nullptr;
         attribute = attribute->m_next)
    {
        sink.Bytes("\r\n", 2);
        sink.Tabs(depth + 1);
        sink.Utf8(attribute->m_name.CStr(), attribute->m_name.Length());
        sink.Bytes("=\"", 2);
        if (attribute->m_hasValue)
            EscapedValue(sink, attribute->m_value);
        sink.Bytes("\"", 1);
    }
    if (element->m_firstChild == nullptr)
    {
        sink.Bytes("\r\n", 2);
        sink.Tabs(depth + 1);
        Literal(sink, "/>\r\n");
    }
    else if (element->m_firstAttribute != nullptr)
    {
        sink.Bytes("\r\n", 2);
        sink.Tabs(depth + 1);
        Literal(sink, ">\r\n");
    }
    else
    {
        Literal(sink, ">\r\n");
    }
}

template <typename Sink> void EndTag(Sink& sink, const XmlElement* element, int64_t depth)
{
    sink.Tabs(depth);
    sink.Bytes("</", 2);
    sink.Utf8(element->m_name.CStr(), element->m_name.Length());
    Literal(sink, ">\r\n");
}

// Depth-first over root and its siblings. The open elements are kept on a heap stack so that a
// deeply nested tree cannot exhaust the thread's stack.
template <typename Sink> void Tree(Sink& sink, const XmlElement* root, std::vector<const XmlElement*>& open)
{
    sink.Bytes(kDeclaration, kDeclarationLength);
    open.clear();
    const XmlElement* element = root;
    while (element != nullptr && !sink.Full())
    {
        const auto depth = static_cast<int64_t>(open.size());
        StartTag(sink, element, depth);
        if (element->m_firstChild != nullptr)
        {
            open.push_back(element);
            element = element->m_firstChild;
            continue;
        }
        while (element->m_nextSibling == nullptr && !open.empty())
        {
            element = open.back();
            open.pop_back();
            EndTag(sink, element, static_cast<int64_t>(open.size()));
        }
        element = element->m_nextSibling;
    }
}
} // namespace

bool WriteXml(const XmlElement* root, IDvString_A& out)
{
    if (root == nullptr)
        return false;
    try
    {
        std::vector<const XmlElement*> open;
        // The buffer's length and capacity are signed 32-bit and its storage holds one more byte.
        const int64_t room = std::numeric_limits<int32_t>::max() - 1 - static_cast<int64_t>(out.Length());
        SizeSink size(room);
        Tree(size, root, open);
        if (size.Full())
            return false;
        const int32_t start = out.Length();
        const auto total = static_cast<int32_t>(start + size.Size());
        char* storage = out.GetBuffer(total);
        CopySink copy(storage + start);
        Tree(copy, root, open);
        out.SetLength(total);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
