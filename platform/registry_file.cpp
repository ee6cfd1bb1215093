/*
 * Reads and writes the store's .reg text. IDvRegTextParser takes the file in chunks through Feed,
 * cuts it into physical lines, joins hex values continued by a trailing backslash, and turns each
 * logical line into sections and values of its IDvRegTree; Finish ends the last line and hands
 * back the tree. IDvRegTree holds key records with their values, finds keys and values by names
 * compared without regard to ASCII case, and Serialize writes them back sorted, each value in a
 * form the parser reads back. The name checks decide which key paths and value names may be
 * stored.
 */
#include "platform/registry_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/utf_codec.h"
#include "platform/registry.h"

namespace
{

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Folds only A to Z; every other unit, non-ASCII letters included, compares exactly.
char16_t LowerAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string_view TrimRight(std::string_view text)
{
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Only text is folded, so prefix must be lower case: "HEX:" matches the prefix "hex:", not the
// other way round.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
    {
        if (LowerAscii(text[i]) != prefix[i])
            return false;
    }
    return true;
}

// -1 marks a character that is not a hex digit.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Lines are at most kMaxLineBytes long, so their lengths fit the codec's 32-bit counts.
std::u16string FromUtf8(std::string_view text)
{
    const auto n = static_cast<int32_t>(text.size());
    std::u16string out(static_cast<size_t>(Utf8ToUtf16(text.data(), n, nullptr)), u'\0');
    Utf8ToUtf16(text.data(), n, out.data());
    return out;
}

std::string ToUtf8(std::u16string_view text)
{
    const auto n = static_cast<int32_t>(text.size());
    std::string out(static_cast<size_t>(Utf16ToUtf8(text.data(), n, nullptr)), '\0');
    Utf16ToUtf8(text.data(), n, out.data());
    return out;
}

// The escapes of .reg strings: only \ and " are escaped, each with a backslash.
void AppendEscaped(std::string& out, std::string_view text)
{
    for (char c : text)
    {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
}

// Reads a quoted .reg string at the start of text (text[0] is the opening quote) and leaves text
// after the closing quote. A backslash before anything other than \ or " stays as it is, so a
// hand-written C:\Users reads as written.
bool TakeQuoted(std::string_view& text, std::string& out)
{
    out.clear();
    for (size_t i = 1; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '"')
        {
            text.remove_prefix(i + 1);
            return true;
        }
        // Only two escapes exist: a doubled backslash gives one backslash, and a backslash before
        // a quote gives the quote.
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"'))
            ++i;
        out += text[i];
    }
    // No closing quote: text is left as it was and the value line fails.
    return false;
}

// The name and "=" of a value line; leaves text at the data.
bool TakeValueName(std::string_view& text, std::string& name)
{
    text = TrimLeft(text);
    if (text.empty())
        return false;
    // @ is the key's default value, stored under the empty name.
    if (text.front() == '@')
    {
        name.clear();
        text.remove_prefix(1);
    }
    else if (text.front() != '"' || !TakeQuoted(text, name))
    {
        return false;
    }
    text = TrimLeft(text);
    if (text.empty() || text.front() != '=')
        return false;
    text = TrimLeft(text.substr(1));
    return true;
}

bool ParseHexNumber(std::string_view text, uint32_t& value)
{
    // At most 8 digits, so the value always fits 32 bits: "ffffffff" is 4294967295, and a ninth
    // digit fails.
    if (text.empty() || text.size() > 8)
        return false;
    value = 0;
    for (char c : text)
    {
        const int digit = HexDigit(c);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

// "01,ab,ff": bytes of one or two hex digits separated by ",".
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& out)
{
    out.clear();
    // Blank data ("hex:" alone) is valid and gives zero bytes.
    text = TrimLeft(TrimRight(text));
    if (text.empty())
        return true;
    out.reserve(text.size() / 3 + 1);
    while (true)
    {
        const size_t comma = text.find(',');
        const std::string_view token = TrimLeft(TrimRight(text.substr(0, comma)));
        uint32_t byte = 0;
        // Each byte has 1 or 2 digits; an empty token, as in "01,,02" or after a trailing comma,
        // fails the whole value.
        if (token.size() > 2 || !ParseHexNumber(token, byte))
            return false;
        // Data beyond kRegMaxValueBytes makes the line fail, so it reads as a missing value rather
        // than being cut short.
        if (out.size() >= kRegMaxValueBytes)
            return false;
        out.push_back(static_cast<uint8_t>(byte));
        if (comma == std::string_view::npos)
            return true;
        text.remove_prefix(comma + 1);
    }
}

void AppendUnitsLittleEndian(std::vector<uint8_t>& out, std::u16string_view units)
{
    for (char16_t unit : units)
    {
        // Low byte first: u'A' (0x41) becomes 41 00.
        out.push_back(static_cast<uint8_t>(unit & 0xFF));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    }
}

bool IsHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// True when data is UTF-16 text that the quoted form gives back byte for byte: exactly one zero
// unit, at the end, no line break, surrogates in pairs. units receives the text without the zero.
bool DecodePlainText(const std::vector<uint8_t>& data, std::u16string& units)
{
    // An odd size or fewer than 2 bytes cannot be whole UTF-16 units ending in a zero; bytes 61 00
    // 62 00 00 00 give the units "ab".
    if (data.size() < 2 || data.size() % 2 != 0)
        return false;
    units.clear();
    // Collects every unit but the last, which must be the terminating zero.
    for (size_t i = 0; i + 2 < data.size(); i += 2)
        units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (data[data.size() - 2] != 0 || data[data.size() - 1] != 0)
        return false;
    for (size_t i = 0; i < units.size(); ++i)
    {
        const char16_t c = units[i];
        // An inner zero would be lost and a line break would split the quoted line, so such data
        // is written as hex instead.
        if (c == 0 || c == u'\r' || c == u'\n')
            return false;
        if (IsHighSurrogate(c))
        {
            if (i + 1 >= units.size() || !IsLowSurrogate(units[i + 1]))
                return false;
            ++i;
        }
        else if (IsLowSurrogate(c))
        {
            return false;
        }
    }
    return true;
}

// Sections are written parents first, siblings in name order: "\" sorts before every character.
bool PathLess(const IDvRegKeyRecord* a, const IDvRegKeyRecord* b)
{
    const std::u16string& x = a->path;
    const std::u16string& y = b->path;
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i)
    {
        // Mapping the separator to 0 keeps each subtree together: "Software\X" sorts before
        // "Software2", since 0 is below '2'.
        const char16_t cx = x[i] == u'\\' ? char16_t{0} : LowerAscii(x[i]);
        const char16_t cy = y[i] == u'\\' ? char16_t{0} : LowerAscii(y[i]);
        if (cx != cy)
            return cx < cy;
    }
    // When one path is a prefix of the other, the shorter one (the parent) comes first.
    return x.size() < y.size();
}

void AppendValueLine(std::string& out, const IDvRegValue& value)
{
    if (value.name.empty())
    {
        out += '@';
    }
    else
    {
        out += '"';
        AppendEscaped(out, ToUtf8(value.name));
        out += '"';
    }
    out += '=';

    std::u16string units;
    char number[32];
    // A REG_SZ that the quoted form cannot give back byte for byte falls through to hex(1):.
    if (value.type == REG_SZ && DecodePlainText(value.data, units))
    {
        out += '"';
        AppendEscaped(out, ToUtf8(units));
        out += '"';
    }
    else if (value.type == REG_DWORD && value.data.size() == 4)
    {
        // Little-endian bytes 78 56 34 12 give 0x12345678, written as dword:12345678.
        const uint32_t n = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                           (static_cast<uint32_t>(value.data[3]) << 24);
        std::snprintf(number, sizeof number, "dword:%08x", n);
        out += number;
    }
    else
    {
        // Every other type, REG_BINARY included, is written as hex(type):, e.g. type 7 with bytes
        // 01 ab as hex(7):01,ab; the parser reads that form for any type.
        std::snprintf(number, sizeof number, "hex(%x):", value.type);
        out += number;
        static constexpr char kDigits[] = "0123456789abcdef";
        out.reserve(out.size() + value.data.size() * 3 + 1);
        for (size_t i = 0; i < value.data.size(); ++i)
        {
            if (i > 0)
                out += ',';
            out += kDigits[value.data[i] >> 4];
            out += kDigits[value.data[i] & 0xF];
        }
    }
    out += '\n';
}

} // namespace

// Same length and the same units after folding A to Z: "Software" equals "SOFTWARE", but two names
// differing in the case of a non-ASCII letter do not.
bool RegNamesEqual(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

bool RegNameIsStorable(std::u16string_view name)
{
    // An empty name passes (the default value); zero units, CR, LF and unpaired surrogates fail,
    // since a quoted line could not carry them unchanged.
    for (size_t i = 0; i < name.size(); ++i)
    {
        const char16_t c = name[i];
        if (c == 0 || c == u'\r' || c == u'\n')
            return false;
        if (IsHighSurrogate(c))
        {
            if (i + 1 >= name.size() || !IsLowSurrogate(name[i + 1]))
                return false;
            ++i;
        }
        else if (IsLowSurrogate(c))
        {
            return false;
        }
    }
    return true;
}

bool RegKeyPathIsStorable(std::u16string_view path)
{
    // Every segment must be non-empty and storable: "A\B" passes, while an empty path, a leading
    // or trailing separator, or two separators in a row fail.
    if (path.empty())
        return false;
    while (true)
    {
        const size_t separator = path.find(u'\\');
        const std::u16string_view segment = path.substr(0, separator);
        if (segment.empty() || !RegNameIsStorable(segment))
            return false;
        if (separator == std::u16string_view::npos)
            return true;
        path.remove_prefix(separator + 1);
    }
}

IDvRegKeyRecord* IDvRegTree::FindKey(std::u16string_view path)
{
    // Linear search; CreateKey adds a record only when this finds none.
    for (IDvRegKeyRecord& key : m_keys)
    {
        if (RegNamesEqual(key.path, path))
            return &key;
    }
    return nullptr;
}

bool IDvRegTree::KeyExists(std::u16string_view path) const
{
    for (const IDvRegKeyRecord& key : m_keys)
    {
        const std::u16string_view candidate = key.path;
        if (candidate.size() == path.size() && RegNamesEqual(candidate, path))
            return true;
        // A key also exists when only a key below it is stored: "Software" exists given
        // "Software\X", but "Soft" does not, because the next character must be the separator.
        if (candidate.size() > path.size() && candidate[path.size()] == u'\\' &&
            RegNamesEqual(candidate.substr(0, path.size()), path))
            return true;
    }
    return false;
}

IDvRegKeyRecord& IDvRegTree::CreateKey(std::u16string_view path)
{
    // An existing record is returned with its stored spelling; no records are added for parents,
    // which KeyExists still reports as existing.
    if (IDvRegKeyRecord* key = FindKey(path))
        return *key;
    m_keys.push_back(IDvRegKeyRecord{std::u16string(path), {}});
    return m_keys.back();
}

IDvRegValue* IDvRegTree::FindValue(IDvRegKeyRecord& key, std::u16string_view name)
{
    for (IDvRegValue& value : key.values)
    {
        if (RegNamesEqual(value.name, name))
            return &value;
    }
    return nullptr;
}

bool IDvRegTree::SetValue(IDvRegKeyRecord& key, std::u16string_view name, uint32_t type, const uint8_t* data,
                          size_t size)
{
    IDvRegValue* value = FindValue(key, name);
    if (value == nullptr)
    {
        // A new value takes the name as given; an existing one keeps its first spelling while its
        // type and data are replaced.
        key.values.push_back(IDvRegValue{std::u16string(name), type, {}});
        value = &key.values.back();
    }
    else if (value->type == type && value->data.size() == size &&
             (size == 0 || std::memcmp(value->data.data(), data, size) == 0))
    {
        // Same type and bytes: nothing changed, so the caller need not write the file.
        return false;
    }
    value->type = type;
    value->data.assign(data, data + size);
    return true;
}

bool IDvRegTree::DeleteValue(IDvRegKeyRecord& key, std::u16string_view name)
{
    for (auto it = key.values.begin(); it != key.values.end(); ++it)
    {
        if (RegNamesEqual(it->name, name))
        {
            // Only the first match is erased; SetValue never stores two values whose names compare
            // equal.
            key.values.erase(it);
            return true;
        }
    }
    return false;
}

std::string IDvRegTree::Serialize() const
{
    std::vector<const IDvRegKeyRecord*> order;
    order.reserve(m_keys.size());
    for (const IDvRegKeyRecord& key : m_keys)
        order.push_back(&key);
    // Sorting pointers leaves the records where they are; paths that compare equal keep their
    // insertion order.
    std::stable_sort(order.begin(), order.end(), PathLess);

    // The header and a blank line, then for each key "[path]", its value lines in stored order and
    // a blank line; keys without values are written too.
    std::string out(kHeader);
    out += "\n\n";
    for (const IDvRegKeyRecord* key : order)
    {
        out += '[';
        out += ToUtf8(key->path);
        out += "]\n";
        for (const IDvRegValue& value : key->values)
            AppendValueLine(out, value);
        out += '\n';
    }
    return out;
}

void IDvRegTextParser::Feed(const char* bytes, size_t n)
{
    while (n > 0)
    {
        // After a first line that is not the header nothing more is read.
        if (!m_firstLine && !m_headerValid)
            return;
        // Splits at each "\n"; a "\r" before it is removed later in EndPhysicalLine.
        const auto* newline = static_cast<const char*>(std::memchr(bytes, '\n', n));
        const size_t take = newline != nullptr ? static_cast<size_t>(newline - bytes) : n;
        if (!m_overflow)
        {
            // The limit counts segments already joined by continuation; a longer line is dropped
            // whole, its memory is released and its remaining bytes up to the newline are ignored.
            if (m_line.size() + take > kMaxLineBytes)
            {
                m_overflow = true;
                std::string().swap(m_line);
            }
            else
            {
                m_line.append(bytes, take);
            }
        }
        if (newline == nullptr)
            return;
        EndPhysicalLine();
        bytes = newline + 1;
        // Consumes the newline as well as the take bytes before it.
        n -= take + 1;
    }
}

IDvRegTree& IDvRegTextParser::Finish()
{
    // Ends a last line that has no trailing newline.
    if (!m_line.empty() || m_overflow || m_continuing)
        EndPhysicalLine();
    if (m_continuing)
    {
        // The file ends inside a continued value.
        ++m_skipped;
        m_line.clear();
        m_continuing = false;
    }
    return m_tree;
}

void IDvRegTextParser::EndPhysicalLine()
{
    if (m_overflow)
    {
        m_overflow = false;
        m_continuing = false;
        m_line.clear();
        m_segmentStart = 0;
        // An overflowed first line is finished without being compared with the header; later ones
        // count as skipped.
        if (m_firstLine)
            m_firstLine = false;
        else if (m_headerValid)
            ++m_skipped;
        return;
    }

    // Trimming stops at m_segmentStart, so only the newest segment of a continued value is
    // trimmed.
    while (m_line.size() > m_segmentStart && (IsBlank(m_line.back()) || m_line.back() == '\r'))
        m_line.pop_back();
    if (m_continuing)
    {
        size_t first = m_segmentStart;
        while (first < m_line.size() && IsBlank(m_line[first]))
            ++first;
        // Leading blanks of a continuation line go: "hex:01,\" followed by "  02" joins as
        // "hex:01,02".
        m_line.erase(m_segmentStart, first - m_segmentStart);
    }

    if (m_firstLine)
    {
        m_firstLine = false;
        std::string_view line = m_line;
        // A UTF-8 byte order mark is accepted only before the header.
        if (line.starts_with(kUtf8Bom))
            line.remove_prefix(kUtf8Bom.size());
        // After trailing blanks and CR are trimmed the header must match exactly; any other first
        // line stops all further reading, leaving the tree empty.
        m_headerValid = line == kHeader;
        m_line.clear();
        return;
    }

    // A hex value may go on over several lines, each but the last ending in "\" (as the
    // registry editor writes long binary values).
    if (!m_line.empty() && m_line.back() == '\\')
    {
        std::string_view rest = m_line;
        std::string name;
        // Only value lines with hex data continue; a quoted string ending in a backslash is a
        // complete line.
        if (TakeValueName(rest, name) && StartsWithNoCase(rest, "hex"))
        {
            m_line.pop_back();
            m_segmentStart = m_line.size();
            m_continuing = true;
            return;
        }
    }

    ProcessLogicalLine(m_line);
    m_line.clear();
    m_segmentStart = 0;
    m_continuing = false;
}

void IDvRegTextParser::ProcessLogicalLine(std::string_view line)
{
    line = TrimLeft(line);
    // Blank lines and ";" comments are neither read nor counted as skipped.
    if (line.empty() || line.front() == ';')
        return;
    bool read = false;
    if (line.front() == '[')
        read = ProcessSection(line);
    else if (line.front() == '"' || line.front() == '@')
        read = ProcessValue(line);
    // Any other line, including one starting with some other character, counts in m_skipped.
    if (!read)
        ++m_skipped;
}

bool IDvRegTextParser::ProcessSection(std::string_view line)
{
    // Cleared first, so values after an unreadable section are skipped instead of going to the
    // previous key.
    m_haveKey = false;
    if (line.size() < 2 || line.back() != ']')
        return false;
    const std::string_view inner = line.substr(1, line.size() - 2);
    // "[-...]" removes a key when a .reg file is imported; in the store it names nothing.
    if (inner.empty() || inner.front() == '-')
        return false;
    std::u16string path = FromUtf8(inner);
    if (!RegKeyPathIsStorable(path))
        return false;
    // A repeated section, in any case, reuses the existing record, so its values merge; the path
    // is kept as text and the record is found again for each value.
    m_currentKey = m_tree.CreateKey(path).path;
    m_haveKey = true;
    return true;
}

bool IDvRegTextParser::ProcessValue(std::string_view line)
{
    if (!m_haveKey)
        return false;
    std::string name;
    std::string_view rest = line;
    if (!TakeValueName(rest, name))
        return false;

    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (!rest.empty() && rest.front() == '"')
    {
        std::string text;
        // Only blanks may follow the closing quote.
        if (!TakeQuoted(rest, text) || !TrimLeft(rest).empty())
            return false;
        std::u16string units = FromUtf8(text);
        // Room for the terminating zero is counted: with the 1 MiB limit the text may hold at most
        // 524287 units.
        if ((units.size() + 1) * 2 > kRegMaxValueBytes)
            return false;
        units += u'\0';
        type = REG_SZ;
        data.reserve(units.size() * 2);
        AppendUnitsLittleEndian(data, units);
    }
    else if (StartsWithNoCase(rest, "dword:"))
    {
        uint32_t number = 0;
        // Up to 8 hex digits after "dword:", e.g. dword:0000002a stores 2a 00 00 00.
        if (!ParseHexNumber(TrimLeft(rest.substr(6)), number))
            return false;
        type = REG_DWORD;
        data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
    }
    else if (StartsWithNoCase(rest, "hex:"))
    {
        type = REG_BINARY;
        if (!ParseHexBytes(rest.substr(4), data))
            return false;
    }
    else if (StartsWithNoCase(rest, "hex("))
    {
        const size_t close = rest.find(')');
        // The type is hex inside the parentheses and ":" must follow directly: "hex(7):00" gives
        // type 7 with one zero byte.
        if (close == std::string_view::npos || !ParseHexNumber(rest.substr(4, close - 4), type) ||
            close + 1 >= rest.size() || rest[close + 1] != ':')
            return false;
        if (!ParseHexBytes(rest.substr(close + 2), data))
            return false;
    }
    else
    {
        return false;
    }

    const std::u16string valueName = FromUtf8(name);
    IDvRegKeyRecord* key = m_tree.FindKey(m_currentKey);
    if (key == nullptr)
        return false;
    // A repeated name replaces the earlier value, so the last line wins.
    IDvRegTree::SetValue(*key, valueName, type, data.data(), data.size());
    return true;
}
