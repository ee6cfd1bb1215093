#pragma once

#include <cstdint>

// The entity table shared by escaping and unescaping: eight (character, name) pairs. The numeric
// names "#10", "#13" and "#9" are plain names here; no other character reference is known.
struct XmlEntity
{
    char16_t m_character;
    const char* m_name; // ASCII, without "&" and ";"
    int32_t m_nameLength;
};

// The entity for a character, or null when the character is written as it is.
const XmlEntity* XmlEntityForCharacter(char16_t c);

// The entity whose name equals units[0..n) ignoring ASCII case, or null.
const XmlEntity* XmlEntityForName(const char16_t* units, int32_t n);
