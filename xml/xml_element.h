#pragma once

#include <cstdint>

#include "core/dv_string.h"

// The API's own small XML library: a tree of elements that carry attributes and child elements
// but no text content, a writer with a fixed line-per-attribute layout and a tolerant parser.
// Names and values are UTF-16 in memory; UTF-8 exists only in the writer's output and the
// parser's input. Used by one thread at a time; nothing here locks.
//
// Ownership runs downwards and rightwards: an element owns its name, its attribute list, its
// first child (and through it the whole child subtree) and its next sibling (and through it the
// rest of the sibling chain). Elements come from CreateElement, AddItem, FindPath or ParseXml and
// are released only through DestroyElement. Every operation accepts null pointers: a null element
// gives none, a null name or text is the empty text.
//
// A building operation that cannot allocate gives none and leaves the tree as it was.

struct XmlAttribute
{
    IDvString_W m_name;
    // Meaningful only when m_hasValue: an attribute may exist without a value, which is not the
    // same as an empty value for GetAttribute (none versus the empty text).
    IDvString_W m_value;
    bool m_hasValue = false;
    XmlAttribute* m_next = nullptr;
};

struct XmlElement
{
    IDvString_W m_name;
    XmlElement* m_firstChild = nullptr;
    XmlElement* m_nextSibling = nullptr;
    XmlAttribute* m_firstAttribute = nullptr;
};

// A new detached element with a copy of name and nothing else.
XmlElement* CreateElement(const char16_t* name);

// Walks path, names separated by "/" (leading and repeated "/" ignored), and returns the element
// for the last name. The first name is looked for among start and its following siblings, or,
// when start is null, among parent's children; each further name among the children of the
// element found before. With create, a missing element is made and appended at the end of its
// sibling chain (or becomes the first child of an element that has none). None when a name is
// missing and create is false, when the path holds no name, or when both start and parent are
// null.
XmlElement* FindPath(XmlElement* start, XmlElement* parent, const char16_t* path, bool create);

// Makes a new element named "Item" the first child of parent: items added one after another come
// out in reverse order.
XmlElement* AddItem(XmlElement* parent);

// The first attribute named exactly name. Without one and with create, appends a new attribute
// of that name without a value.
XmlAttribute* FindAttribute(XmlElement* element, const char16_t* name, bool create);

// The value of the first attribute named name: null when there is no such attribute or it has no
// value. The pointer stays valid until the attribute is changed or destroyed.
const char16_t* GetAttribute(const XmlElement* element, const char16_t* name);

// Finds or appends the attribute and replaces its value with a copy of text; a null text leaves
// the attribute without a value. On allocation failure the old value stays.
XmlAttribute* SetAttribute(XmlElement* element, const char16_t* name, const char16_t* text);
// Value "%d".
XmlAttribute* SetIntAttribute(XmlElement* element, const char16_t* name, int32_t value);
// Attribute "Size", the 64-bit decimal form.
XmlAttribute* SetSizeAttribute(XmlElement* element, int64_t size);
// Attribute "Timestamp", value "%u".
XmlAttribute* SetTimestampAttribute(XmlElement* element, uint32_t timestamp);

// Releases element, its attributes, its whole subtree and the rest of its sibling chain. Uses
// constant stack space whatever the depth or width of the tree.
void DestroyElement(XmlElement* element);

// Appends the 40-byte declaration line and the tree (root and its following siblings) to out as
// UTF-8: one line per attribute, tabs for depth, CR LF line ends. The output is measured first and
// out grows once. False, with out unchanged, for a null root, for output that would not fit the
// buffer's 32-bit length, or when the storage cannot be allocated.
bool WriteXml(const XmlElement* root, IDvString_A& out);

// Destroys the tree root holds, then parses the UTF-8 bytes of input into a new one (null when no
// element was found). Never fails: malformed input gives whatever elements could be built; later
// top-level elements hang on the root's sibling chain. Nesting depth costs heap, not stack.
void ParseXml(const IDvString_A& input, XmlElement*& root);

// Replaces each of & < > ' " LF CR TAB by its entity reference ("&amp;" ... "&#9;"); every other
// unit is kept. n < 0: up to the terminator.
IDvString_W EscapeXml(const char16_t* text, int32_t n = -1);

// In place, one forward pass: each run of units below U+0020 becomes one space. At each "&" with a
// later ";", the name between them (units below U+0020 removed) is looked up in the entity table
// ignoring ASCII case: a known name turns the reference into its character, which is not scanned
// again; an unknown one leaves the reference as it is, without the removed units, and the pass
// goes on right after the "&". An "&" without a later ";" stays as it is.
void UnescapeXml(IDvString_W& value);
