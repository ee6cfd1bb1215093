#include "xml/xml_element.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace
{
bool NameEquals(const IDvString_W& name, const char16_t* text, int32_t n)
{
    return name.Length() == n && (n == 0 || std::memcmp(name.CStr(), text, static_cast<size_t>(n) * 2) == 0);
}

XmlElement* NewElement(const char16_t* name, int32_t n)
{
    std::unique_ptr<XmlElement> element(new (std::nothrow) XmlElement);
    if (!element)
        return nullptr;
    try
    {
        element->m_name.Assign(name, n);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    return element.release();
}

void DestroyAttributes(XmlAttribute* attribute)
{
    while (attribute != nullptr)
    {
        XmlAttribute* next = attribute->m_next;
        delete attribute;
        attribute = next;
    }
}

// Decimal digits of an integer as UTF-16, zero-terminated.
template <typename T> struct DecimalText
{
    char16_t m_units[24] = {};

    explicit DecimalText(T value)
    {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof(digits), value);
        const auto count = result.ptr - digits;
        for (std::ptrdiff_t i = 0; i < count; ++i)
            m_units[i] = static_cast<char16_t>(digits[i]);
    }
};
} // namespace

XmlElement* CreateElement(const char16_t* name)
{
    return NewElement(name, DvWideLength(name));
}

XmlElement* FindPath(XmlElement* start, XmlElement* parent, const char16_t* path, bool create)
{
    if (start == nullptr && parent == nullptr)
        return nullptr;
    // The chain searched for the next name, and the element that gets a new first child when
    // that chain is empty.
    XmlElement* chain = start != nullptr ? start : parent->m_firstChild;
    XmlElement* owner = parent;
    XmlElement* found = nullptr;
    const char16_t* cursor = path != nullptr ? path : u"";
    for (;;)
    {
        while (*cursor == u'/')
            ++cursor;
        if (*cursor == 0)
            break;
        const char16_t* name = cursor;
        while (*cursor != 0 && *cursor != u'/')
            ++cursor;
        const auto length = static_cast<int32_t>(cursor - name);

        XmlElement* last = nullptr;
        XmlElement* match = chain;
        while (match != nullptr && !NameEquals(match->m_name, name, length))
        {
            last = match;
            match = match->m_nextSibling;
        }
        if (match == nullptr)
        {
            if (!create)
                return nullptr;
            match = NewElement(name, length);
            if (match == nullptr)
                return nullptr;
            if (last != nullptr)
                last->m_nextSibling = match;
            else
                owner->m_firstChild = match;
        }
        found = match;
        chain = match->m_firstChild;
        owner = match;
    }
    return found;
}

XmlElement* AddItem(XmlElement* parent)
{
    if (parent == nullptr)
        return nullptr;
    XmlElement* item = CreateElement(u"Item");
    if (item == nullptr)
        return nullptr;
    item->m_nextSibling = parent->m_firstChild;
    parent->m_firstChild = item;
    return item;
}

XmlAttribute* FindAttribute(XmlElement* element, const char16_t* name, bool create)
{
    if (element == nullptr)
        return nullptr;
    const int32_t length = DvWideLength(name);
    XmlAttribute** tail = &element->m_firstAttribute;
    for (XmlAttribute* attribute = element->m_firstAttribute; attribute != nullptr;
         attribute = attribute->m_next)
    {
        if (NameEquals(attribute->m_name, name, length))
            return attribute;
        tail = &attribute->m_next;
    }
    if (!create)
        return nullptr;
    std::unique_ptr<XmlAttribute> attribute(new (std::nothrow) XmlAttribute);
    if (!attribute)
        return nullptr;
    try
    {
        attribute->m_name.Assign(name, length);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    *tail = attribute.release();
    return *tail;
}

const char16_t* GetAttribute(const XmlElement* element, const char16_t* name)
{
    // FindAttribute without create never changes the element.
    const XmlAttribute* attribute = FindAttribute(const_cast<XmlElement*>(element), name, false);
    if (attribute == nullptr || !attribute->m_hasValue)
        return nullptr;
    return attribute->m_value.CStr();
}

XmlAttribute* SetAttribute(XmlElement* element, const char16_t* name, const char16_t* text)
{
    if (element == nullptr)
        return nullptr;
    // The copy is made before anything changes, so a failed allocation leaves the old value.
    IDvString_W copy;
    try
    {
        copy.Assign(text);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    XmlAttribute* attribute = FindAttribute(element, name, true);
    if (attribute == nullptr)
        return nullptr;
    attribute->m_value = std::move(copy);
    attribute->m_hasValue = text != nullptr;
    return attribute;
}

XmlAttribute* SetIntAttribute(XmlElement* element, const char16_t* name, int32_t value)
{
    return SetAttribute(element, name, DecimalText<int32_t>(value).m_units);
}

XmlAttribute* SetSizeAttribute(XmlElement* element, int64_t size)
{
    return SetAttribute(element, u"Size", DecimalText<int64_t>(size).m_units);
}

XmlAttribute* SetTimestampAttribute(XmlElement* element, uint32_t timestamp)
{
    return SetAttribute(element, u"Timestamp", DecimalText<uint32_t>(timestamp).m_units);
}

void DestroyElement(XmlElement* element)
{
    // Each step either frees the element at the head of the chain when it has no children, or
    // moves its first child in front of it (the child's siblings become the element's children).
    // Every element joins the chain once and leaves it once, so the release is linear in the
    // number of elements and needs no stack, however deep or wide the tree.
    while (element != nullptr)
    {
        XmlElement* child = element->m_firstChild;
        if (child != nullptr)
        {
            element->m_firstChild = child->m_nextSibling;
            child->m_nextSibling = element;
            element = child;
            continue;
        }
        XmlElement* next = element->m_nextSibling;
        DestroyAttributes(element->m_firstAttribute);
        delete element;
        element = next;
    }
}
