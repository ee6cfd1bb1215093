#pragma once

#include <memory>
#include <string>

#include "core/dv_string.h"
#include "xml/xml_element.h"

// Owns a whole document (root and its sibling chain) for the length of a test.
struct XmlTreeDeleter
{
    void operator()(XmlElement* root) const { DestroyElement(root); }
};
using XmlTree = std::unique_ptr<XmlElement, XmlTreeDeleter>;

inline std::string Utf8(const char16_t* text)
{
    IDvString_A bytes;
    bytes.AppendUtf8(text);
    return std::string(bytes.CStr(), static_cast<size_t>(bytes.Length()));
}

inline std::string Utf8(const IDvString_W& text)
{
    IDvString_A bytes;
    bytes.AppendUtf8(text.CStr(), text.Length());
    return std::string(bytes.CStr(), static_cast<size_t>(bytes.Length()));
}

inline std::string Bytes(const IDvString_A& buffer)
{
    return std::string(buffer.CStr(), static_cast<size_t>(buffer.Length()));
}

// The document as written by WriteXml, as a std::string; "<null>" when WriteXml fails.
inline std::string Written(const XmlElement* root)
{
    IDvString_A out;
    if (!WriteXml(root, out))
        return "<null>";
    return Bytes(out);
}

// Parses UTF-8 bytes into a new tree.
inline XmlTree Parsed(const std::string& bytes)
{
    IDvString_A input;
    input.Assign(bytes.data(), static_cast<int32_t>(bytes.size()));
    XmlElement* root = nullptr;
    ParseXml(input, root);
    return XmlTree(root);
}

inline std::string Describe(const XmlElement* element, char separator = ' ');

// A compact, readable picture of one element and its subtree for comparisons:
// name[attr="value" bare](child,child). An attribute without a value shows its name only; values
// are shown as UTF-8 without any escaping. Recursive: only for the small trees of tests.
inline std::string DescribeOne(const XmlElement* e)
{
    if (e == nullptr)
        return std::string();
    std::string text = Utf8(e->m_name);
    if (e->m_firstAttribute != nullptr)
    {
        text += '[';
        for (const XmlAttribute* a = e->m_firstAttribute; a != nullptr; a = a->m_next)
        {
            if (a != e->m_firstAttribute)
                text += ' ';
            text += Utf8(a->m_name);
            if (a->m_hasValue)
                text += "=\"" + Utf8(a->m_value) + "\"";
        }
        text += ']';
    }
    if (e->m_firstChild != nullptr)
        text += '(' + Describe(e->m_firstChild, ',') + ')';
    return text;
}

// The element and its following siblings, separated by spaces at the top level.
inline std::string Describe(const XmlElement* element, char separator)
{
    std::string text;
    for (const XmlElement* e = element; e != nullptr; e = e->m_nextSibling)
    {
        if (e != element)
            text += separator;
        text += DescribeOne(e);
    }
    return text;
}
