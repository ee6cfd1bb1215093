#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The in-memory form of the key-tree file and its .reg text, without any file access.

struct IDvRegValue
{
    std::u16string name; // empty: the key's default value, written "@"
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct IDvRegKeyRecord
{
    // Full path with its root, for example HKEY_CURRENT_USER\Software\Dorvik Networks.
    std::u16string path;
    std::vector<IDvRegValue> values;
};

// Path and name comparison of the registry: ASCII letters without regard to case, everything else
// exactly.
bool RegNamesEqual(std::u16string_view a, std::u16string_view b);

// A name or key path segment that the text form can carry exactly: no line break, no unpaired
// surrogate (both would not survive the UTF-8 text).
bool RegNameIsStorable(std::u16string_view name);

// A key path is storable when it is not empty, has no empty segment and each segment is storable.
bool RegKeyPathIsStorable(std::u16string_view path);

class IDvRegTree
{
public:
    // The record for exactly this path, or null. Records are kept only for keys that appear as a
    // section; their ancestors exist implicitly.
    IDvRegKeyRecord* FindKey(std::u16string_view path);
    // True when the path has a record or is an ancestor of one.
    bool KeyExists(std::u16string_view path) const;
    // The record for path, appended when missing.
    IDvRegKeyRecord& CreateKey(std::u16string_view path);

    static IDvRegValue* FindValue(IDvRegKeyRecord& key, std::u16string_view name);
    // False when an equal value (same name spelling, type and data) was already stored.
    static bool SetValue(IDvRegKeyRecord& key, std::u16string_view name, uint32_t type, const uint8_t* data,
                         size_t size);
    static bool DeleteValue(IDvRegKeyRecord& key, std::u16string_view name);

    // The whole .reg text: the header line, then one section per record, parents before children,
    // each followed by an empty line.
    std::string Serialize() const;

    const std::vector<IDvRegKeyRecord>& Keys() const { return m_keys; }

private:
    std::vector<IDvRegKeyRecord> m_keys;
};

// Reads .reg text fed in pieces of any size into a tree. Nothing in the text can make it fail:
// a text without the header line gives an empty tree, and every line it cannot read is skipped
// (a bad section line also skips the values below it). Memory stays bounded by kMaxLineBytes per
// line plus the values it keeps.
class IDvRegTextParser
{
public:
    // Longest logical line (continuations joined) that is read; longer lines are skipped. Enough
    // for the largest value in its longest written form.
    static constexpr size_t kMaxLineBytes = 4 * 1024 * 1024;

    void Feed(const char* bytes, size_t n);
    // Ends the last line (a file need not end with a line break) and gives the tree.
    IDvRegTree& Finish();

    // Lines that held something other than a comment or blank and could not be read.
    int SkippedLines() const { return m_skipped; }

private:
    void EndPhysicalLine();
    void ProcessLogicalLine(std::string_view line);
    bool ProcessSection(std::string_view line);
    bool ProcessValue(std::string_view line);

    IDvRegTree m_tree;
    std::string m_line; // the logical line read so far
    size_t m_segmentStart = 0;
    bool m_overflow = false;
    bool m_firstLine = true;
    bool m_headerValid = false;
    bool m_continuing = false;
    std::u16string m_currentKey; // empty: values are skipped
    bool m_haveKey = false;
    int m_skipped = 0;
};
