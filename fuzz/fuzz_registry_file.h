#pragma once

// The settings file reader over arbitrary bytes taken as registry.reg:
// - the text parser fed in pieces cut at points drawn from the input reads the same tree as
//   when fed the whole text at once;
// - what it read is well formed (storable key paths, no key or value name twice) and its text
//   form reads back to the same keys and values without a skipped line, and writes again to the
//   same text;
// - the same bytes stored as the settings file are what the key operations read: the first keys
//   under HKEY_CURRENT_USER open and each of their values queries with its type and data.
//
// Input: the file's bytes; the cuts are drawn from a hash of them.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/registry.h"
#include "platform/registry_file.h"

namespace pelm_fuzz
{

namespace registry_file
{

inline std::string Show(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return out;
}

// A settings folder of its own for the process, removed when the process ends. The harness
// only ever writes there.
class ConfigHome
{
public:
    static const std::string& File()
    {
        static const ConfigHome home;
        return home.m_file;
    }

private:
    ConfigHome()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/pelm-fuzz-reg-XXXXXX";
        PELM_FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        PELM_FUZZ_CHECK(setenv("XDG_CONFIG_HOME", pattern.c_str(), 1) == 0);
        std::error_code error;
        PELM_FUZZ_CHECK(std::filesystem::create_directories(pattern + "/pelm-portable-server", error));
        m_file = pattern + "/pelm-portable-server/registry.reg";
        // Stored before the exit handler is registered, so that it is destroyed after it has run.
        Root() = pattern;
        std::atexit(Remove);
    }

    static std::string& Root()
    {
        static std::string root;
        return root;
    }

    static void Remove()
    {
        std::error_code ignored;
        if (!Root().empty())
            std::filesystem::remove_all(Root(), ignored);
    }

    std::string m_file;
};

inline void CheckWellFormed(const IDvRegTree& tree)
{
    const std::vector<IDvRegKeyRecord>& keys = tree.Keys();
    for (size_t i = 0; i < keys.size(); ++i)
    {
        PELM_FUZZ_CHECK_MSG(RegKeyPathIsStorable(keys[i].path), Show(keys[i].path));
        for (size_t j = 0; j < i; ++j)
            PELM_FUZZ_CHECK(!RegNamesEqual(keys[i].path, keys[j].path));
        const std::vector<IDvRegValue>& values = keys[i].values;
        for (size_t v = 0; v < values.size(); ++v)
        {
            PELM_FUZZ_CHECK(values[v].data.size() <= kRegMaxValueBytes);
            for (size_t w = 0; w < v; ++w)
                PELM_FUZZ_CHECK(!RegNamesEqual(values[v].name, values[w].name));
        }
    }
}

inline bool SameValues(const std::vector<IDvRegValue>& a, const std::vector<IDvRegValue>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].data != b[i].data)
            return false;
    }
    return true;
}

// The same keys, spelt the same, with the same values in the same order; the order of the keys
// themselves may differ (the text form sorts them).
inline void CheckSameContent(IDvRegTree& expected, IDvRegTree& actual)
{
    PELM_FUZZ_CHECK(expected.Keys().size() == actual.Keys().size());
    for (const IDvRegKeyRecord& key : expected.Keys())
    {
        const IDvRegKeyRecord* other = actual.FindKey(key.path);
        PELM_FUZZ_CHECK_MSG(other != nullptr, Show(key.path));
        PELM_FUZZ_CHECK_MSG(other->path == key.path, Show(key.path));
        PELM_FUZZ_CHECK_MSG(SameValues(key.values, other->values), Show(key.path));
    }
}

inline void CheckKeyOperations(const std::string& bytes, const IDvRegTree& tree)
{
    {
        std::ofstream out(ConfigHome::File(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        PELM_FUZZ_CHECK(out.good());
    }
    static const std::u16string kRoot = u"HKEY_CURRENT_USER";
    // Each open reads the whole file again: a few keys are enough to tie the two readers together.
    int opened = 0;
    for (const IDvRegKeyRecord& key : tree.Keys())
    {
        if (opened == 4)
            break;
        if (key.path.size() < kRoot.size() || !RegNamesEqual(key.path.substr(0, kRoot.size()), kRoot))
            continue;
        if (key.path.size() > kRoot.size() && key.path[kRoot.size()] != u'\\')
            continue;
        const std::u16string subKey =
            key.path.size() > kRoot.size() ? key.path.substr(kRoot.size() + 1) : u"";
        ++opened;
        IDvRegKey open;
        PELM_FUZZ_CHECK_MSG(open.OpenForReading(subKey.c_str()) == kRegSuccess, Show(subKey));
        for (const IDvRegValue& value : key.values)
        {
            // A name holding a 0 unit cannot be asked for through a zero-terminated name.
            if (value.name.find(u'\0') != std::u16string::npos)
                continue;
            uint32_t type = 0;
            uint32_t size = 0;
            PELM_FUZZ_CHECK(DvRegQueryValue(open.Get(), value.name.c_str(), &type, nullptr, &size) ==
                            kRegSuccess);
            PELM_FUZZ_CHECK(type == value.type && size == value.data.size());
            std::vector<uint8_t> data(size + 1, 0xEE);
            uint32_t room = size + 1;
            PELM_FUZZ_CHECK(DvRegQueryValue(open.Get(), value.name.c_str(), &type, data.data(), &room) ==
                            kRegSuccess);
            PELM_FUZZ_CHECK(room == size && data.back() == 0xEE);
            data.pop_back();
            PELM_FUZZ_CHECK(data == value.data);
        }
    }
}

} // namespace registry_file

inline int FuzzRegistryFile(const uint8_t* data, size_t size)
{
    using namespace registry_file;
    SplitSource splits(InputSeed(data, size));
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    IDvRegTextParser pieces;
    for (size_t start = 0; start < bytes.size();)
    {
        const size_t length = splits.BlockLength(bytes.size() - start);
        const std::vector<char> block(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(start + length));
        pieces.Feed(block.data(), block.size());
        start += length;
    }
    IDvRegTree& read = pieces.Finish();

    IDvRegTextParser whole;
    whole.Feed(bytes.data(), bytes.size());
    IDvRegTree& readWhole = whole.Finish();
    PELM_FUZZ_CHECK(pieces.SkippedLines() == whole.SkippedLines());
    PELM_FUZZ_CHECK(read.Keys().size() == readWhole.Keys().size());
    for (size_t i = 0; i < read.Keys().size(); ++i)
    {
        PELM_FUZZ_CHECK(read.Keys()[i].path == readWhole.Keys()[i].path);
        PELM_FUZZ_CHECK(SameValues(read.Keys()[i].values, readWhole.Keys()[i].values));
    }

    CheckWellFormed(read);
    const std::string text = read.Serialize();
    IDvRegTextParser again;
    again.Feed(text.data(), text.size());
    IDvRegTree& readAgain = again.Finish();
    PELM_FUZZ_CHECK_MSG(again.SkippedLines() == 0, text);
    CheckSameContent(read, readAgain);
    PELM_FUZZ_CHECK_MSG(readAgain.Serialize() == text, text);

    CheckKeyOperations(bytes, read);
    return 0;
}

} // namespace pelm_fuzz
