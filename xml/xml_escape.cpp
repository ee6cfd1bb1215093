#include <limits>
#include <new>

#include "xml/xml_element.h"
#include "xml/xml_entities.h"

namespace
{
constexpr XmlEntity kEntities[] = {
    {u'&', "amp", 3},  {u'<', "lt", 2},   {u'>', "gt", 2},   {u'\'', "apos", 4},
    {u'"', "quot", 4}, {u'\n', "#10", 3}, {u'\r', "#13", 3}, {u'\t', "#9", 2},
};

constexpr int32_t kLongestName = 4;

char16_t AsciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}
} // namespace

const XmlEntity* XmlEntityForCharacter(char16_t c)
{
    // Every entity character lies at or below ">": most text never reaches the table.
    if (c > u'>')
        return nullptr;
    for (const XmlEntity& entity : kEntities)
    {
        if (entity.m_character == c)
            return &entity;
    }
    return nullptr;
}

const XmlEntity* XmlEntityForName(const char16_t* units, int32_t n)
{
    if (n <= 0 || n > kLongestName)
        return nullptr;
    for (const XmlEntity& entity : kEntities)
    {
        if (entity.m_nameLength != n)
            continue;
        int32_t i = 0;
        while (i < n && AsciiLower(units[i]) == static_cast<char16_t>(entity.m_name[i]))
            ++i;
        if (i == n)
            return &entity;
    }
    return nullptr;
}

IDvString_W EscapeXml(const char16_t* text, int32_t n)
{
    IDvString_W escaped;
    if (text == nullptr)
        return escaped;
    if (n < 0)
        n = DvWideLength(text);
    // Measured first so the result grows once.
    int64_t size = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const XmlEntity* entity = XmlEntityForCharacter(text[i]);
        size += entity != nullptr ? entity->m_nameLength + 2 : 1;
    }
    if (size == 0)
        return escaped;
    if (size > std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();
    escaped.Reserve(static_cast<int32_t>(size));
    int32_t runStart = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const XmlEntity* entity = XmlEntityForCharacter(text[i]);
        if (entity == nullptr)
            continue;
        escaped.Append(text + runStart, i - runStart);
        escaped.AppendChar(u'&');
        for (int32_t k = 0; k < entity->m_nameLength; ++k)
            escaped.AppendChar(static_cast<char16_t>(entity->m_name[k]));
        escaped.AppendChar(u';');
        runStart = i + 1;
    }
    escaped.Append(text + runStart, n - runStart);
    return escaped;
}

void UnescapeXml(IDvString_W& value)
{
    const int32_t n = value.Length();
    if (n == 0)
        return;
    // The result is never longer than the input, so it is written over the value from the
    // front: the write position never passes the read position.
    char16_t* units = value.GetBuffer(n);
    int32_t read = 0;
    int32_t write = 0;
    // The next ";" at or after the read position (n when there is none). Every "&" up to it
    // shares it, so each stretch of the value is searched once.
    int32_t semicolon = -1;
    // Inside an unknown reference, up to its ";", control units are removed rather than turned
    // into a space.
    int32_t dropControlsUntil = -1;
    while (read < n)
    {
        const char16_t c = units[read];
        if (c < 0x20)
        {
            if (read < dropControlsUntil)
            {
                ++read;
                continue;
            }
            while (read < n && units[read] < 0x20)
                ++read;
            units[write++] = u' ';
            continue;
        }
        if (c != u'&')
        {
            units[write++] = c;
            ++read;
            continue;
        }
        if (semicolon <= read)
        {
            semicolon = read + 1;
            while (semicolon < n && units[semicolon] != u';')
                ++semicolon;
        }
        if (semicolon < n)
        {
            // One unit more than the longest entity name is enough to rule a name out.
            char16_t name[kLongestName + 1];
            int32_t length = 0;
            for (int32_t k = read + 1; k < semicolon && length <= kLongestName; ++k)
            {
                if (units[k] >= 0x20)
                    name[length++] = units[k];
            }
            if (const XmlEntity* entity = XmlEntityForName(name, length))
            {
                units[write++] = entity->m_character;
                read = semicolon + 1;
                continue;
            }
            dropControlsUntil = semicolon;
        }
        units[write++] = c;
        ++read;
    }
    value.SetLength(write);
}
