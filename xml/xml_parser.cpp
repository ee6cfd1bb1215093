#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "xml/xml_element.h"

// A tolerant reader for the small documents clients send. It never fails: it keeps every element
// it could make sense of and ignores the rest (text content, declarations, comments, end-tag
// names). Levels of nesting are kept on a heap stack, so hostile nesting costs memory in
// proportion to the input, never thread stack.

namespace
{
// In the byte scans a blank is any control byte, the space, or any non-ASCII byte; a non-ASCII
// byte therefore ends an element name.
bool IsBlank(unsigned char c)
{
    return c <= 0x20 || c >= 0x80;
}

const unsigned char* Find(const unsigned char* from, const unsigned char* end, unsigned char c)
{
    if (from >= end)
        return nullptr;
    return static_cast<const unsigned char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
}

int32_t FindUnit(const char16_t* units, int32_t from, int32_t n, char16_t c)
{
    while (from < n && units[from] != c)
        ++from;
    return from < n ? from : -1;
}

// Reads name=value pairs out of the decoded attribute text of one tag and appends them to
// element. Only double quotes delimit a value; see the header for what tolerant means here.
void ReadAttributes(XmlElement* element, const IDvString_W& text)
{
    const char16_t* units = text.CStr();
    const int32_t n = text.Length();
    XmlAttribute** tail = &element->m_firstAttribute;
    // Once a search for an opening quote failed, every later one would too: remembering that keeps
    // a tag full of "=" without quotes linear.
    bool quoteLeft = true;
    int32_t i = 0;
    for (;;)
    {
        while (i < n && units[i] <= 0x20)
            ++i;
        const int32_t equals = FindUnit(units, i, n, u'=');
        if (equals < 0)
            return;
        int32_t nameEnd = equals;
        while (nameEnd > i && units[nameEnd - 1] <= 0x20)
            --nameEnd;

        int32_t open = -1;
        if (quoteLeft)
        {
            open = FindUnit(units, equals + 1, n, u'"');
            quoteLeft = open >= 0;
        }
        int32_t close = open >= 0 ? FindUnit(units, open + 1, n, u'"') : -1;

        if (nameEnd > i)
        {
            std::unique_ptr<XmlAttribute> attribute(new XmlAttribute);
            attribute->m_name.Assign(units + i, nameEnd - i);
            if (close >= 0)
            {
                attribute->m_value.Assign(units + open + 1, close - open - 1);
                UnescapeXml(attribute->m_value);
                attribute->m_hasValue = true;
            }
            *tail = attribute.release();
            tail = &(*tail)->m_next;
        }

        if (open < 0)
            i = equals + 1;
        else if (close < 0)
            return; // an unterminated value swallows the rest of the tag
        else
            i = close + 1;
    }
}
} // namespace

void ParseXml(const IDvString_A& input, XmlElement*& root)
{
    DestroyElement(root);
    root = nullptr;

    const auto* cursor = reinterpret_cast<const unsigned char*>(input.CStr());
    const unsigned char* const end = cursor + input.Length();
    // Where the next element of the current level is linked, and the same for each enclosing
    // level (the place after the element whose children are being read).
    XmlElement** tail = &root;
    std::vector<XmlElement**> enclosing;
    IDvString_W attributeText;
    try
    {
        while (cursor < end)
        {
            const unsigned char* open = Find(cursor, end, '<');
            if (open == nullptr)
                break; // only text is left
            const unsigned char* tag = open + 1;
            while (tag < end && IsBlank(*tag))
                ++tag;
            const unsigned char* close = Find(tag, end, '>');
            const unsigned char* tagEnd = close != nullptr ? close : end;
            cursor = close != nullptr ? close + 1 : end;

            // Trailing blanks, "/" and "?" are not content; passing a "/" or "?" makes the tag
            // self-closing.
            bool selfClosing = false;
            const unsigned char* contentEnd = tagEnd;
            while (contentEnd > tag)
            {
                const unsigned char c = contentEnd[-1];
                if (c == '/' || c == '?')
                    selfClosing = true;
                else if (!IsBlank(c))
                    break;
                --contentEnd;
            }
            if (contentEnd == tag || *tag == '!' || *tag == '?')
                continue; // empty tag, declaration, comment or processing instruction

            const unsigned char* nameEnd = tag;
            if (*tag != '/')
            {
                while (nameEnd < contentEnd && !IsBlank(*nameEnd))
                    ++nameEnd;
            }
            // An end tag, or a start tag without a name, closes the level.
            if (nameEnd == tag && (*tag == '/' || !selfClosing))
            {
                // The end tag's name is not checked against the element it closes.
                if (enclosing.empty())
                    break;
                tail = enclosing.back();
                enclosing.pop_back();
                continue;
            }
            if (nameEnd == tag)
                continue;

            std::unique_ptr<XmlElement> element(new XmlElement);
            element->m_name.AssignFromUtf8(reinterpret_cast<const char*>(tag),
                                           static_cast<int32_t>(nameEnd - tag));
            XmlElement* added = element.release();
            *tail = added;
            tail = &added->m_nextSibling;

            // The attribute text starts one separator byte after the name.
            const unsigned char* attributes = nameEnd + 1;
            if (attributes < contentEnd)
            {
                attributeText.AssignFromUtf8(reinterpret_cast<const char*>(attributes),
                                             static_cast<int32_t>(contentEnd - attributes));
                ReadAttributes(added, attributeText);
            }
            if (!selfClosing)
            {
                enclosing.push_back(tail);
                tail = &added->m_firstChild;
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        // Out of memory: the elements read so far stay, as for any input that ends early.
    }
}
