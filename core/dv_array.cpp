/*
 * Growable arrays of pointers whose capacity grows in steps of 16 slots. IDvArray_PTR holds
 * untyped pointer slots and calls DeleteAt for each element it drops. IDvArray_KEYSTR builds on it
 * to split a query string into key/value records, percent-decoding the values, and finds records
 * by key with an ASCII case-insensitive match. IDvArray_WSTR keeps its own heap copy of each wide
 * string it is given.
 */
#include "core/dv_array.h"

#include <cstring>
#include <limits>
#include <new>

namespace
{
// Capacity after growing an array that holds count elements: count + 1 rounded up to 16.
int32_t GrownCapacity(int32_t count)
{
    // Uses 64-bit arithmetic so that the addition cannot overflow; for example, 0 gives 16, 15
    // gives 16 and 16 gives 32.
    const int64_t wanted = (static_cast<int64_t>(count) + 1 + 15) / 16 * 16;
    if (wanted > std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();
    return static_cast<int32_t>(wanted);
}

int HexNibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Not validated: any other character gives its own low four bits.
    return static_cast<unsigned char>(c) & 0x0F;
}

// Percent-decodes a zero-terminated value in place. "%zz" gives 0xAA; a "%" with fewer than two
// characters after it ends the value there.
// Returns the decoded length.
int32_t DecodeValueInPlace(char* value)
{
    // Decoding never lengthens the text, so out never runs ahead of in and the value can be
    // rewritten in place.
    char* out = value;
    for (char* in = value; *in != 0;)
    {
        if (*in != '%')
        {
            *out++ = *in++;
            continue;
        }
        // in[1] is tested first, so in[2] is read only when in[1] is not the terminator; for
        // example, "ab%4" ends as "ab" with length 2.
        if (in[1] == 0 || in[2] == 0)
            break;
        *out++ = static_cast<char>((HexNibble(in[1]) << 4) | HexNibble(in[2]));
        in += 3;
    }
    *out = 0;
    return static_cast<int32_t>(out - value);
}

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Two strings are equal only when they also end at the same point, so "id" does not match "ids".
bool EqualsIgnoringAsciiCase(const char* a, const char* b)
{
    for (; *a != 0 && *b != 0; ++a, ++b)
    {
        if (AsciiLower(*a) != AsciiLower(*b))
            return false;
    }
    return *a == *b;
}
} // namespace

// ---- IDvArray_PTR ----

IDvArray_PTR::~IDvArray_PTR()
{
    delete[] m_items;
}

void IDvArray_PTR::SetCapacity(int32_t n)
{
    // Zero or a negative size is ignored, so this never empties the array; RemoveAll does that.
    if (n <= 0 || n == m_capacity)
        return;
    // The new slots start as null pointers.
    void** fresh = new void*[static_cast<size_t>(n)]();
    // When shrinking, the elements past the new size are deleted through DeleteAt before the rest
    // are moved across.
    if (n < m_count)
    {
        for (int32_t i = n; i < m_count; ++i)
            DeleteAt(i);
        m_count = n;
    }
    if (m_items != nullptr)
        std::memcpy(fresh, m_items, static_cast<size_t>(m_count) * sizeof(void*));
    delete[] m_items;
    m_items = fresh;
    m_capacity = n;
}

bool IDvArray_PTR::Add(void* element)
{
    // Null elements are refused.
    if (element == nullptr)
        return false;
    if (m_count >= m_capacity)
        SetCapacity(GrownCapacity(m_count));
    // Covers the case where SetCapacity left the capacity unchanged.
    if (m_count >= m_capacity)
        return false;
    m_items[m_count++] = element;
    return true;
}

void IDvArray_PTR::RemoveAll()
{
    for (int32_t i = 0; i < m_count; ++i)
        DeleteAt(i);
    delete[] m_items;
    m_items = nullptr;
    m_count = 0;
    m_capacity = 0;
}

// ---- IDvArray_KEYSTR ----

IDvArray_KEYSTR::~IDvArray_KEYSTR()
{
    RemoveAll();
}

void IDvArray_KEYSTR::DeleteAt(int32_t index)
{
    if (index < 0 || index >= m_count)
        return;
    delete static_cast<IDvKeyString*>(m_items[index]);
    m_items[index] = nullptr;
}

bool IDvArray_KEYSTR::Add(const char* key, const char* value, int32_t valueLength)
{
    // A negative length means the value is measured with strlen; a null value counts as length 0.
    if (valueLength < 0)
        valueLength = value != nullptr ? static_cast<int32_t>(std::strlen(value)) : 0;
    auto* record = new IDvKeyString{key, value, valueLength};
    if (!IDvArray_PTR::Add(record))
    {
        // The record is deleted when it could not be stored, so it is not left without an owner.
        delete record;
        return false;
    }
    return true;
}

int32_t IDvArray_KEYSTR::Parse(const char* text)
{
    // Earlier records and text are cleared first, so a null or empty text leaves the array empty
    // and returns 0.
    RemoveAll();
    m_text.Clear();
    if (text == nullptr || *text == 0)
        return 0;
    m_text.Assign(text);
    // A writable buffer is needed because each '=' and '&' is overwritten with a terminator.
    char* cursor = m_text.GetBuffer(m_text.Length());
    for (;;)
    {
        char* equals = std::strchr(cursor, '=');
        if (equals == nullptr)
        {
            // A trailing piece without '=' becomes a key with a null value: "a=1&flag" gives ("a",
            // "1") and then ("flag", null).
            Add(cursor, nullptr);
            break;
        }
        *equals = 0;
        char* value = equals + 1;
        char* amp = std::strchr(value, '&');
        if (amp != nullptr)
            *amp = 0;
        // Only the value is percent-decoded; the key is kept as written.
        const int32_t valueLength = DecodeValueInPlace(value);
        Add(cursor, value, valueLength);
        if (amp == nullptr)
            break;
        cursor = amp + 1;
    }
    return m_count;
}

const char* IDvArray_KEYSTR::Lookup(const char* name) const
{
    const IDvKeyString* pair = LookupPair(name);
    return pair != nullptr ? pair->value : nullptr;
}

const IDvKeyString* IDvArray_KEYSTR::LookupPair(const char* name) const
{
    // A null name matches an empty key; when a key appears more than once, the first record wins.
    const char* wanted = name != nullptr ? name : "";
    for (int32_t i = 0; i < m_count; ++i)
    {
        const IDvKeyString* pair = At(i);
        if (EqualsIgnoringAsciiCase(pair->key != nullptr ? pair->key : "", wanted))
            return pair;
    }
    return nullptr;
}

// ---- IDvArray_WSTR ----

IDvArray_WSTR::~IDvArray_WSTR()
{
    Clear();
}

void IDvArray_WSTR::Clear()
{
    for (int32_t i = m_count - 1; i >= 0; --i)
        delete[] m_items[i];
    delete[] m_items;
    m_items = nullptr;
    m_count = 0;
    m_capacity = 0;
}

void IDvArray_WSTR::SetCapacity(int32_t n)
{
    // A size of 0 frees every string and the slot storage.
    if (n < 0 || n == m_capacity)
        return;
    if (n == 0)
    {
        Clear();
        return;
    }
    auto** fresh = new char16_t*[static_cast<size_t>(n)]();
    if (n < m_count)
    {
        for (int32_t i = n; i < m_count; ++i)
            delete[] m_items[i];
        m_count = n;
    }
    if (m_items != nullptr)
        std::memcpy(fresh, m_items, static_cast<size_t>(m_count) * sizeof(char16_t*));
    delete[] m_items;
    m_items = fresh;
    m_capacity = n;
}

bool IDvArray_WSTR::AddCopy(const char16_t* text)
{
    if (text == nullptr)
        return false;
    if (m_count >= m_capacity)
        SetCapacity(GrownCapacity(m_count));
    if (m_count >= m_capacity)
        return false;
    // The copy includes the terminating zero.
    const int32_t n = DvWideLength(text);
    auto* copy = new char16_t[static_cast<size_t>(n) + 1];
    std::memcpy(copy, text, (static_cast<size_t>(n) + 1) * sizeof(char16_t));
    m_items[m_count++] = copy;
    return true;
}
