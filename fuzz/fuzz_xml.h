#pragma once

// The XML library from three sides, all on one input:
// - ParseXml of the input as a document: what the parse rules allow in names and values, and the
//   round trip WriteXml -> ParseXml -> WriteXml giving the same bytes and the same tree;
// - UnescapeXml of the input as one attribute value, against the unescaping rules written out
//   independently below, and EscapeXml -> UnescapeXml giving the value back;
// - a tree built from the input as a little program of building operations, written, parsed
//   back and compared element by element.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/dv_string.h"
#include "fuzz/fuzz_support.h"
#include "xml/xml_element.h"

namespace pelm_fuzz
{

namespace xml
{

struct TreeDeleter
{
    void operator()(XmlElement* root) const { DestroyElement(root); }
};
using Tree = std::unique_ptr<XmlElement, TreeDeleter>;

inline Tree Parse(const char* bytes, size_t size)
{
    IDvString_A input;
    input.Assign(bytes, static_cast<int32_t>(size));
    XmlElement* root = nullptr;
    ParseXml(input, root);
    return Tree(root);
}

inline std::string Write(const XmlElement* root)
{
    IDvString_A out;
    PELM_FUZZ_CHECK(WriteXml(root, out));
    return std::string(out.CStr(), static_cast<size_t>(out.Length()));
}

inline std::u16string Units(const IDvString_W& text)
{
    return std::u16string(text.CStr(), static_cast<size_t>(text.Length()));
}

inline std::string Show(const std::u16string& text)
{
    IDvString_A bytes;
    bytes.AppendUtf8(text.data(), static_cast<int32_t>(text.size()));
    return std::string(bytes.CStr(), static_cast<size_t>(bytes.Length()));
}

// Every element of the tree, parents before children (no recursion: parsed trees may be deep).
inline std::vector<const XmlElement*> Elements(const XmlElement* root)
{
    std::vector<const XmlElement*> all;
    std::vector<const XmlElement*> pending;
    if (root != nullptr)
        pending.push_back(root);
    while (!pending.empty())
    {
        const XmlElement* element = pending.back();
        pending.pop_back();
        all.push_back(element);
        if (element->m_nextSibling != nullptr)
            pending.push_back(element->m_nextSibling);
        if (element->m_firstChild != nullptr)
            pending.push_back(element->m_firstChild);
    }
    return all;
}

// What the parse rules allow: element names of ASCII bytes other than blanks, not starting like
// an end tag, declaration or comment; attribute names without "=" and without blanks at either
// end; values whose only control characters are the three that references produce.
inline void CheckParsedTree(const XmlElement* root)
{
    for (const XmlElement* element : Elements(root))
    {
        const std::u16string name = Units(element->m_name);
        PELM_FUZZ_CHECK(!name.empty());
        PELM_FUZZ_CHECK(name[0] != u'/' && name[0] != u'!' && name[0] != u'?');
        for (char16_t c : name)
            PELM_FUZZ_CHECK_MSG(c > 0x20 && c < 0x80 && c != u'>', Show(name));
        for (const XmlAttribute* attribute = element->m_firstAttribute; attribute != nullptr;
             attribute = attribute->m_next)
        {
            const std::u16string attributeName = Units(attribute->m_name);
            PELM_FUZZ_CHECK(!attributeName.empty());
            PELM_FUZZ_CHECK(attributeName.front() > 0x20 && attributeName.back() > 0x20);
            PELM_FUZZ_CHECK(attributeName.find(u'=') == std::u16string::npos);
            if (!attribute->m_hasValue)
                continue;
            for (char16_t c : Units(attribute->m_value))
                PELM_FUZZ_CHECK(c >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r');
        }
    }
}

// Names are written as they are, so a name that ends in "/" or "?" on an element without
// attributes is read back without that end: the parser takes a "/" or "?" before the closing
// bracket to mean a self-closing tag. Such trees do not round-trip by design.
inline bool CanRoundTrip(const XmlElement* root)
{
    for (const XmlElement* element : Elements(root))
    {
        const std::u16string name = Units(element->m_name);
        if (element->m_firstAttribute == nullptr && !name.empty() &&
            (name.back() == u'/' || name.back() == u'?'))
            return false;
    }
    return true;
}

// Element by element: names equal, attributes equal in order, and the same shape. expectValue
// turns a value of the tree that was written into the value the parser should give back.
template <typename ExpectValue>
void CheckSameTree(const XmlElement* written, const XmlElement* read, ExpectValue expectValue)
{
    std::vector<std::pair<const XmlElement*, const XmlElement*>> pending{{written, read}};
    while (!pending.empty())
    {
        const auto [a, b] = pending.back();
        pending.pop_back();
        PELM_FUZZ_CHECK((a == nullptr) == (b == nullptr));
        if (a == nullptr)
            continue;
        PELM_FUZZ_CHECK_MSG(Units(a->m_name) == Units(b->m_name),
                            Show(Units(a->m_name)) + " vs " + Show(Units(b->m_name)));
        const XmlAttribute* x = a->m_firstAttribute;
        const XmlAttribute* y = b->m_firstAttribute;
        for (; x != nullptr && y != nullptr; x = x->m_next, y = y->m_next)
        {
            PELM_FUZZ_CHECK_MSG(Units(x->m_name) == Units(y->m_name),
                                Show(Units(x->m_name)) + " vs " + Show(Units(y->m_name)));
            // The writer puts an attribute without a value between empty quotes.
            PELM_FUZZ_CHECK(y->m_hasValue);
            const std::u16string want = x->m_hasValue ? expectValue(Units(x->m_value)) : std::u16string();
            PELM_FUZZ_CHECK_MSG(Units(y->m_value) == want, Show(Units(y->m_value)) + " vs " + Show(want));
        }
        PELM_FUZZ_CHECK(x == nullptr && y == nullptr);
        pending.emplace_back(a->m_nextSibling, b->m_nextSibling);
        pending.emplace_back(a->m_firstChild, b->m_firstChild);
    }
}

inline void ParsedDocument(const uint8_t* data, size_t size)
{
    const Tree first = Parse(reinterpret_cast<const char*>(data), size);
    CheckParsedTree(first.get());
    if (first == nullptr)
        return;

    // The service finds the top-level element it wants by name.
    const std::u16string rootName = Units(first->m_name);
    if (rootName.find(u'/') == std::u16string::npos)
        PELM_FUZZ_CHECK(FindPath(first.get(), nullptr, rootName.c_str(), false) == first.get());

    const std::string written = Write(first.get());
    const Tree second = Parse(written.data(), written.size());
    CheckParsedTree(second.get());
    const std::string rewritten = Write(second.get());
    if (!CanRoundTrip(first.get()))
        return;
    PELM_FUZZ_CHECK_MSG(rewritten == written, written + "\n---\n" + rewritten);
    // Values parsed once have no raw control characters left, so they come back unchanged.
    CheckSameTree(first.get(), second.get(), [](const std::u16string& value) { return value; });
}

// ---- unescaping ----

inline char16_t EntityCharacter(const std::u16string& name, bool& known)
{
    static const std::pair<const char*, char16_t> kTable[] = {
        {"amp", u'&'},  {"lt", u'<'},   {"gt", u'>'},   {"apos", u'\''},
        {"quot", u'"'}, {"#10", u'\n'}, {"#13", u'\r'}, {"#9", u'\t'},
    };
    for (const auto& [entity, character] : kTable)
    {
        const std::string text = entity;
        if (text.size() != name.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < text.size() && same; ++i)
        {
            const char16_t c =
                (name[i] >= u'A' && name[i] <= u'Z') ? static_cast<char16_t>(name[i] + 32) : name[i];
            same = c == static_cast<char16_t>(text[i]);
        }
        if (same)
        {
            known = true;
            return character;
        }
    }
    known = false;
    return 0;
}

// One forward pass: a run of control characters becomes one space; "&name;" with a known name
// becomes its character, which is not scanned again; an unknown reference stays, with the control
// characters between "&" and ";" removed, and the pass goes on right after the "&".
inline std::u16string ExpectedUnescape(std::u16string text)
{
    std::u16string out;
    size_t i = 0;
    while (i < text.size())
    {
        const char16_t c = text[i];
        if (c < 0x20)
        {
            out += u' ';
            while (i < text.size() && text[i] < 0x20)
                ++i;
            continue;
        }
        if (c != u'&')
        {
            out += c;
            ++i;
            continue;
        }
        const size_t semicolon = text.find(u';', i + 1);
        if (semicolon == std::u16string::npos)
        {
            out += c;
            ++i;
            continue;
        }
        std::u16string name;
        for (size_t k = i + 1; k < semicolon; ++k)
        {
            if (text[k] >= 0x20)
                name += text[k];
        }
        text.replace(i + 1, semicolon - i - 1, name);
        bool known = false;
        const char16_t character = EntityCharacter(name, known);
        if (known)
        {
            out += character;
            i += name.size() + 2;
        }
        else
        {
            out += c;
            ++i;
        }
    }
    return out;
}

inline void Unescaping(const uint8_t* data, size_t size)
{
    IDvString_W value;
    value.AssignFromUtf8(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
    const std::u16string original = Units(value);
    UnescapeXml(value);
    const std::u16string unescaped = Units(value);
    PELM_FUZZ_CHECK(unescaped.size() <= original.size());
    PELM_FUZZ_CHECK_MSG(unescaped == ExpectedUnescape(original), Show(unescaped));

    // Escaping then unescaping gives the value back when its only control characters are the
    // three the entity table covers (any other would become a space).
    std::u16string plain = original;
    for (char16_t& c : plain)
    {
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            c = u'x';
    }
    IDvString_W escaped = EscapeXml(plain.data(), static_cast<int32_t>(plain.size()));
    for (char16_t c : Units(escaped))
        PELM_FUZZ_CHECK(c >= 0x20);
    UnescapeXml(escaped);
    PELM_FUZZ_CHECK(Units(escaped) == plain);
}

// ---- built trees ----

class Program
{
public:
    Program(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool AtEnd() const { return m_position >= m_size; }
    uint8_t Byte() { return m_position < m_size ? m_data[m_position++] : 0; }

    // 1 to 8 characters that every part of the library carries unchanged in a name.
    std::u16string Name()
    {
        static constexpr char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-:";
        const size_t length = 1 + Byte() % 8;
        std::u16string name;
        for (size_t i = 0; i < length; ++i)
            name += static_cast<char16_t>(kAlphabet[Byte() % (sizeof(kAlphabet) - 1)]);
        return name;
    }

    // Up to 31 arbitrary units but 0 (the building operations take zero-terminated text).
    std::u16string Value()
    {
        const size_t length = Byte() % 32;
        std::u16string value;
        for (size_t i = 0; i < length; ++i)
        {
            auto unit = static_cast<char16_t>(Byte() | (Byte() << 8));
            value += unit == 0 ? u'0' : unit;
        }
        return value;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// What a written and re-parsed value should be: unpaired surrogates became U+FFFD in UTF-8, and a
// run of control characters other than tab, LF and CR (which are written as references) one space.
inline std::u16string ExpectedReadBack(const std::u16string& value)
{
    std::u16string out;
    bool inControlRun = false;
    for (size_t i = 0; i < value.size(); ++i)
    {
        const char16_t c = value[i];
        const bool control = c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r';
        if (control)
        {
            if (!inControlRun)
                out += u' ';
            inControlRun = true;
            continue;
        }
        inControlRun = false;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < value.size() && value[i + 1] >= 0xDC00 &&
            value[i + 1] <= 0xDFFF)
        {
            out += c;
            out += value[++i];
        }
        else if (c >= 0xD800 && c <= 0xDFFF)
        {
            out += u'\uFFFD';
        }
        else
        {
            out += c;
        }
    }
    return out;
}

inline void BuiltTree(const uint8_t* data, size_t size)
{
    Program program(data, size);
    Tree root(CreateElement(program.Name().c_str()));
    PELM_FUZZ_CHECK(root != nullptr);
    std::vector<XmlElement*> open{root.get()};
    while (!program.AtEnd())
    {
        XmlElement* current = open.back();
        switch (program.Byte() % 8)
        {
        case 0:
        {
            // A path of one to three names below the current element, made where missing.
            std::u16string path = program.Name();
            for (int extra = program.Byte() % 3; extra > 0; --extra)
                path += u"/" + program.Name();
            XmlElement* found = FindPath(nullptr, current, path.c_str(), true);
            PELM_FUZZ_CHECK(found != nullptr);
            PELM_FUZZ_CHECK(FindPath(nullptr, current, path.c_str(), false) == found);
            open.push_back(found);
            break;
        }
        case 1:
        {
            XmlElement* item = AddItem(current);
            PELM_FUZZ_CHECK(item != nullptr && current->m_firstChild == item);
            open.push_back(item);
            break;
        }
        case 2:
            if (open.size() > 1)
                open.pop_back();
            break;
        case 3:
        {
            const std::u16string name = program.Name();
            const std::u16string value = program.Value();
            PELM_FUZZ_CHECK(SetAttribute(current, name.c_str(), value.c_str()) != nullptr);
            const char16_t* stored = GetAttribute(current, name.c_str());
            PELM_FUZZ_CHECK(stored != nullptr && std::u16string(stored) == value);
            break;
        }
        case 4:
        {
            const std::u16string name = program.Name();
            PELM_FUZZ_CHECK(SetAttribute(current, name.c_str(), nullptr) != nullptr);
            PELM_FUZZ_CHECK(GetAttribute(current, name.c_str()) == nullptr);
            break;
        }
        case 5:
        {
            uint32_t number = 0;
            for (int i = 0; i < 4; ++i)
                number = (number << 8) | program.Byte();
            PELM_FUZZ_CHECK(SetIntAttribute(current, u"Int", static_cast<int32_t>(number)) != nullptr);
            PELM_FUZZ_CHECK(SetTimestampAttribute(current, number) != nullptr);
            PELM_FUZZ_CHECK(SetSizeAttribute(current, -static_cast<int64_t>(number) * 4099) != nullptr);
            break;
        }
        case 6:
        {
            // Another top-level element, found or appended on the root's sibling chain.
            const std::u16string name = program.Name();
            XmlElement* found = FindPath(root.get(), nullptr, name.c_str(), true);
            PELM_FUZZ_CHECK(found != nullptr);
            open.assign(1, found);
            break;
        }
        default:
            open.assign(1, root.get());
            break;
        }
    }

    const std::string written = Write(root.get());
    const Tree read = Parse(written.data(), written.size());
    CheckSameTree(root.get(), read.get(), ExpectedReadBack);
}

} // namespace xml

inline int FuzzXml(const uint8_t* data, size_t size)
{
    xml::ParsedDocument(data, size);
    xml::Unescaping(data, size);
    xml::BuiltTree(data, size);
    return 0;
}

} // namespace pelm_fuzz
