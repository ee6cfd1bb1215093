#pragma once

#include <cstdint>

#include "core/dv_string.h"

// Array of pointers whose elements are destroyed through DeleteAt. The base frees nothing when it
// is destroyed: each derived class empties the array in its own destructor.
class IDvArray_PTR
{
public:
    IDvArray_PTR() = default;
    virtual ~IDvArray_PTR();
    IDvArray_PTR(const IDvArray_PTR&) = delete;
    IDvArray_PTR& operator=(const IDvArray_PTR&) = delete;

    // Destroys the element at index; the slot and the count stay as they are.
    virtual void DeleteAt(int32_t index) = 0;

    // n < count destroys the elements from n on; slots past count are null.
    void SetCapacity(int32_t n);
    // Grows to count + 1 rounded up to a multiple of 16. False for a null element.
    bool Add(void* element);

    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }
    void* ItemAt(int32_t index) const { return m_items[index]; }

protected:
    // Destroys every element, frees the array; count and capacity become 0.
    void RemoveAll();

    void** m_items = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

// One query parameter. Both pointers point into the owning map's text; value is null when the key
// came without "=". valueLength counts the decoded value's bytes: a decoded "%00" leaves a 0 byte
// inside the value, which a reader of the zero-terminated text would not see.
struct IDvKeyString
{
    const char* key;
    const char* value;
    int32_t valueLength = 0;
};

// The query-parameter map: parses "a=1&b=2" text and looks keys up without regard to ASCII case.
class IDvArray_KEYSTR : public IDvArray_PTR
{
public:
    IDvArray_KEYSTR() = default;
    ~IDvArray_KEYSTR() override;

    void DeleteAt(int32_t index) override;

    // Replaces the content with the pairs of text; values are percent-decoded, keys are not.
    int32_t Parse(const char* text);
    bool Add(const char* key, const char* value, int32_t valueLength = -1);
    // The value of the first pair whose key matches (a null name matches an empty key); null when
    // none matches or the key came without a value.
    const char* Lookup(const char* name) const;
    // The first pair whose key matches, or null.
    const IDvKeyString* LookupPair(const char* name) const;

    const IDvKeyString* At(int32_t index) const { return static_cast<const IDvKeyString*>(ItemAt(index)); }

private:
    IDvString_A m_text;
};

// A list of owned, zero-terminated UTF-16 strings.
class IDvArray_WSTR
{
public:
    IDvArray_WSTR() = default;
    ~IDvArray_WSTR();
    IDvArray_WSTR(const IDvArray_WSTR&) = delete;
    IDvArray_WSTR& operator=(const IDvArray_WSTR&) = delete;

    void Clear();
    void SetCapacity(int32_t n);
    // Stores a private copy; false for a null string.
    bool AddCopy(const char16_t* text);

    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }
    const char16_t* At(int32_t index) const { return m_items[index]; }

private:
    char16_t** m_items = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};
