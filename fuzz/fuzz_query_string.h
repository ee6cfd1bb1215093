#pragma once

// IDvArray_KEYSTR::Parse over arbitrary query text, checked pair by pair against the parsing
// rules written out independently below, then Lookup of every key.
//
// Input: the query text (Parse reads it up to its first 0 byte). The same map then parses the
// text once more, reversed, so that a parse over an earlier one is covered too.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/dv_array.h"
#include "fuzz/fuzz_support.h"

namespace pelm_fuzz
{

namespace query_string
{

struct ExpectedPair
{
    std::string key;
    bool hasValue = false;
    std::string rawValue;
    std::string value;
};

inline int HexNibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return static_cast<unsigned char>(c) & 0x0F;
}

// "%" and the next two bytes give one byte; a "%" with fewer than two bytes after it ends the
// value.
inline std::string Decode(const std::string& raw)
{
    std::string out;
    for (size_t i = 0; i < raw.size();)
    {
        if (raw[i] != '%')
        {
            out += raw[i++];
            continue;
        }
        if (i + 2 >= raw.size())
            break;
        out += static_cast<char>((HexNibble(raw[i + 1]) << 4) | HexNibble(raw[i + 2]));
        i += 3;
    }
    return out;
}

// A key runs to the next "=" (an "&" before it belongs to the key); its value to the next "&".
// Without a further "=" the rest is one key without a value.
inline std::vector<ExpectedPair> Split(const std::string& text)
{
    std::vector<ExpectedPair> pairs;
    if (text.empty())
        return pairs;
    size_t cursor = 0;
    for (;;)
    {
        const size_t equals = text.find('=', cursor);
        if (equals == std::string::npos)
        {
            pairs.push_back({text.substr(cursor), false, {}, {}});
            return pairs;
        }
        const size_t amp = text.find('&', equals + 1);
        const size_t valueEnd = amp == std::string::npos ? text.size() : amp;
        ExpectedPair pair{
            text.substr(cursor, equals - cursor), true, text.substr(equals + 1, valueEnd - equals - 1), {}};
        pair.value = Decode(pair.rawValue);
        pairs.push_back(pair);
        if (amp == std::string::npos)
            return pairs;
        cursor = amp + 1;
    }
}

inline bool EqualsIgnoringAsciiCase(const char* a, const char* b)
{
    for (; *a != 0 && *b != 0; ++a, ++b)
    {
        const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

inline void Check(IDvArray_KEYSTR& map, const std::string& input)
{
    const std::string text = input.substr(0, std::strlen(input.c_str()));
    const std::vector<ExpectedPair> expected = Split(text);
    const int32_t count = map.Parse(input.c_str());
    PELM_FUZZ_CHECK(count == map.Count());
    PELM_FUZZ_CHECK_MSG(static_cast<size_t>(count) == expected.size(),
                        std::to_string(count) + " vs " + std::to_string(expected.size()));

    for (int32_t i = 0; i < count; ++i)
    {
        const IDvKeyString* pair = map.At(i);
        const ExpectedPair& want = expected[static_cast<size_t>(i)];
        PELM_FUZZ_CHECK(pair != nullptr && pair->key != nullptr);
        PELM_FUZZ_CHECK_MSG(pair->key == want.key, "pair " + std::to_string(i));
        PELM_FUZZ_CHECK((pair->value != nullptr) == want.hasValue);
        if (pair->value == nullptr)
        {
            PELM_FUZZ_CHECK(pair->valueLength == 0);
            continue;
        }
        PELM_FUZZ_CHECK(pair->valueLength >= 0);
        PELM_FUZZ_CHECK_MSG(static_cast<size_t>(pair->valueLength) <= want.rawValue.size(),
                            std::to_string(pair->valueLength) + " > " + std::to_string(want.rawValue.size()));
        PELM_FUZZ_CHECK(pair->value[pair->valueLength] == 0);
        PELM_FUZZ_CHECK_MSG(std::string(pair->value, static_cast<size_t>(pair->valueLength)) == want.value,
                            "value of pair " + std::to_string(i));
    }

    // Every key finds a pair: the first one whose key matches it, which may be an earlier one.
    for (int32_t i = 0; i < count; ++i)
    {
        const IDvKeyString* pair = map.At(i);
        const IDvKeyString* found = map.LookupPair(pair->key);
        PELM_FUZZ_CHECK_MSG(found != nullptr, "key of pair " + std::to_string(i));
        int32_t foundIndex = -1;
        for (int32_t j = 0; j <= i; ++j)
        {
            if (map.At(j) == found)
                foundIndex = j;
            else if (foundIndex < 0)
                PELM_FUZZ_CHECK(!EqualsIgnoringAsciiCase(map.At(j)->key, pair->key));
        }
        PELM_FUZZ_CHECK(foundIndex >= 0);
        PELM_FUZZ_CHECK(EqualsIgnoringAsciiCase(found->key, pair->key));
        PELM_FUZZ_CHECK(map.Lookup(pair->key) == found->value);
    }
}

} // namespace query_string

inline int FuzzQueryString(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    IDvArray_KEYSTR map;
    query_string::Check(map, input);
    query_string::Check(map, std::string(input.rbegin(), input.rend()));
    return 0;
}

} // namespace pelm_fuzz
