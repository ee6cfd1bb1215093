/*
 * Implements the two owning text buffers by sending almost every operation through one template,
 * Storage. Storage is built for each call as a view over a buffer's pointer, length and capacity,
 * and applies the same allocation, terminator and growth rules to 8-bit and 16-bit units.
 * Conversions between the encodings measure with the UTF codec first, reserve once, then write
 * straight behind the current content. Lengths are summed in 64 bits so that oversized results are
 * refused before being narrowed back to 32 bits.
 */
#include "core/dv_string.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "core/utf_codec.h"

namespace
{
// Returned by CStr while a buffer has no storage, so callers get a terminated string even before
// anything was allocated.
constexpr char16_t kEmptyWide[1] = {0};
constexpr char kEmptyNarrow[1] = {0};

// The storage rules shared by both buffers, over units of type T.
template <typename T> struct Storage
{
    // References to the owning buffer's members: every change made through a Storage lands
    // directly in the buffer, and the view itself lives only for one call.
    T*& units;
    int32_t& length;
    int32_t& capacity;

    // Allocates n + 1 units, the extra one for the terminator. Example for char16_t: n = 2^30
    // needs (2^30 + 1) * 2 bytes, more than INT32_MAX, so it throws.
    static T* Allocate(int64_t n)
    {
        // Sizes whose bytes do not fit a signed 32-bit count are refused like a failed allocation.
        if (n < 0 || (n + 1) * static_cast<int64_t>(sizeof(T)) > std::numeric_limits<int32_t>::max())
            throw std::bad_alloc();
        // Not zero-filled: large buffers are written once anyway. Content past length is made
        // defined where it becomes visible (SetLength).
        T* units = new T[static_cast<size_t>(n) + 1];
        // Zeroing index 0 makes a fresh buffer a valid empty string; zeroing index n terminates it
        // even when a caller fills all capacity units through GetBuffer.
        units[0] = 0;
        units[n] = 0;
        return units;
    }

    // Grows to exactly n units; never shrinks.
    void Reserve(int64_t n)
    {
        // Negative requests become 0, so a buffer without storage still gets the one unit the
        // terminator needs.
        if (n < 0)
            n = 0;
        if (units != nullptr && n <= capacity)
            return;
        // Allocating before freeing leaves the old content intact if Allocate throws; the copy
        // takes length + 1 units so the terminator moves too.
        T* fresh = Allocate(n);
        if (units != nullptr)
            std::memcpy(fresh, units, (static_cast<size_t>(length) + 1) * sizeof(T));
        delete[] units;
        units = fresh;
        capacity = static_cast<int32_t>(n);
    }

    void Terminate()
    {
        if (units != nullptr)
            units[length] = 0;
    }

    void Clear()
    {
        length = 0;
        Terminate();
    }

    void AppendUnits(const T* text, int64_t n)
    {
        // A null text or a non-positive n changes nothing, so such an append does not give a
        // storage-less buffer any storage.
        if (text == nullptr || n <= 0)
            return;
        const int64_t needed = static_cast<int64_t>(length) + n;
        // Text that lies inside this buffer must survive the reallocation.
        const bool inside = units != nullptr && text >= units && text <= units + capacity;
        // The offset is taken before Reserve may free the old storage, and text is rebased on the
        // new storage afterwards. Example: appending a buffer to itself turns "ab" into "abab".
        const std::ptrdiff_t offset = inside ? text - units : 0;
        if (needed > capacity || units == nullptr)
            Reserve(needed);
        if (inside)
            text = units + offset;
        // memmove because text taken from this buffer may overlap the destination when no
        // reallocation happened.
        std::memmove(units + length, text, static_cast<size_t>(n) * sizeof(T));
        length = static_cast<int32_t>(needed);
        Terminate();
    }

    void AssignUnits(const T* text, int64_t n)
    {
        const bool inside = units != nullptr && text != nullptr && text >= units && text <= units + capacity;
        // Own text cannot go through Clear and then AppendUnits: Clear writes 0 at index 0, which
        // would destroy a source that starts there. Moving it to the front instead means that
        // assigning CStr() + 2 of "hello" leaves "llo".
        if (inside)
        {
            // Keep the part of our own text; the terminator follows.
            if (n > 0)
                std::memmove(units, text, static_cast<size_t>(n) * sizeof(T));
            length = n > 0 ? static_cast<int32_t>(n) : 0;
            Terminate();
            return;
        }
        // Outside text: empty first, then append, which grows to exactly n only if the capacity is
        // short.
        Clear();
        AppendUnits(text, n);
    }

    T* GetBuffer(int32_t n)
    {
        // Grows to exactly n when the capacity is short. When n already fits but there is no
        // storage (n <= 0), one unit is allocated so the returned pointer is never null.
        if (capacity < n)
        {
            Reserve(n);
        }
        else if (units == nullptr)
        {
            Reserve(1);
            units[0] = 0;
        }
        return units;
    }

    int32_t SetLength(int32_t n)
    {
        if (n < 0)
        {
            // Example: after GetBuffer(10) and writing "abc" followed by a 0, the scan stops at
            // index 3 and length becomes 3; the scan never passes capacity.
            int32_t end = 0;
            if (units != nullptr)
            {
                while (end < capacity && units[end] != 0)
                    ++end;
            }
            length = end;
            Terminate();
        }
        else if (n != length)
        {
            // Only units added by a reallocation are zeroed; growing within the existing capacity
            // keeps whatever those units already hold.
            const bool grows = n > capacity || units == nullptr;
            if (grows)
                Reserve(n);
            if (grows && n > length)
                std::memset(units + length, 0, static_cast<size_t>(n - length) * sizeof(T));
            length = n;
            Terminate();
        }
        return length;
    }

    void Take(T*& otherUnits, int32_t& otherLength, int32_t& otherCapacity)
    {
        // Frees its own storage and takes the other's three members, leaving the other without
        // storage and with length and capacity 0; the callers check for self-move first.
        delete[] units;
        units = std::exchange(otherUnits, nullptr);
        length = std::exchange(otherLength, 0);
        capacity = std::exchange(otherCapacity, 0);
    }
};

// Counts in 64 bits so that text longer than INT32_MAX units is measured without overflow; each
// caller decides whether to reject it.
template <typename T> int64_t TextLength(const T* text)
{
    if (text == nullptr)
        return 0;
    int64_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}
} // namespace

int32_t DvWideLength(const char16_t* text)
{
    const int64_t n = TextLength(text);
    // Longer text is refused like a failed allocation, matching the storage contract.
    if (n > std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();
    return static_cast<int32_t>(n);
}

// ---- IDvString_W ----

IDvString_W::IDvString_W(const char16_t* text)
{
    Append(text);
}

IDvString_W::~IDvString_W()
{
    delete[] m_text;
}

// The source is left without storage, so its destructor frees nothing.
IDvString_W::IDvString_W(IDvString_W&& other) noexcept
    : m_text(std::exchange(other.m_text, nullptr)), m_length(std::exchange(other.m_length, 0)),
      m_capacity(std::exchange(other.m_capacity, 0))
{
}

IDvString_W& IDvString_W::operator=(IDvString_W&& other) noexcept
{
    if (this != &other)
        Storage<char16_t>{m_text, m_length, m_capacity}.Take(other.m_text, other.m_length, other.m_capacity);
    return *this;
}

void IDvString_W::Reserve(int32_t n)
{
    Storage<char16_t>{m_text, m_length, m_capacity}.Reserve(n);
}

char16_t* IDvString_W::GetBuffer(int32_t n)
{
    return Storage<char16_t>{m_text, m_length, m_capacity}.GetBuffer(n);
}

const char16_t* IDvString_W::CStr() const
{
    return m_text != nullptr ? m_text : kEmptyWide;
}

void IDvString_W::Clear()
{
    Storage<char16_t>{m_text, m_length, m_capacity}.Clear();
}

void IDvString_W::Assign(const char16_t* text, int32_t n)
{
    // n < 0 measures up to the terminator; a null text measures 0 and so assigns empty text.
    const int64_t count = n < 0 ? TextLength(text) : n;
    Storage<char16_t>{m_text, m_length, m_capacity}.AssignUnits(text, count);
}

void IDvString_W::Assign(const IDvString_W& other)
{
    // Passing the stored length copies content that holds 0 units in full; assigning a buffer to
    // itself takes the inside path of AssignUnits.
    Assign(other.m_text, other.m_length);
}

void IDvString_W::Append(const char16_t* text)
{
    Storage<char16_t>{m_text, m_length, m_capacity}.AppendUnits(text, TextLength(text));
}

void IDvString_W::Append(const char16_t* text, int32_t n)
{
    Storage<char16_t>{m_text, m_length, m_capacity}.AppendUnits(text, n);
}

void IDvString_W::Append(const IDvString_W& other)
{
    Append(other.m_text, other.m_length);
}

void IDvString_W::AppendChar(char16_t unit)
{
    Append(&unit, 1);
}

void IDvString_W::AppendFromBytes(const char* bytes, int32_t n, int /*codePage*/)
{
    // Both accepted code pages are UTF-8 on Linux.
    if (bytes == nullptr || n <= 0)
        return;
    // The first pass only measures. The second writes straight behind the current content after
    // one Reserve: bytes C3 A9 measure 1 unit, so length grows by 1.
    const int64_t size = Utf8ToUtf16(bytes, n, nullptr);
    if (size <= 0)
        return;
    Storage<char16_t> storage{m_text, m_length, m_capacity};
    storage.Reserve(static_cast<int64_t>(m_length) + size);
    Utf8ToUtf16(bytes, n, m_text + m_length);
    m_length += static_cast<int32_t>(size);
    storage.Terminate();
}

void IDvString_W::AssignFromBytes(const char* text, int codePage)
{
    // Clearing first makes a null or empty text leave an empty string.
    Clear();
    const int64_t n = TextLength(text);
    if (n > std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();
    AppendFromBytes(text, static_cast<int32_t>(n), codePage);
}

void IDvString_W::AssignFromUtf8(const char* bytes, int32_t n)
{
    Clear();
    AppendFromBytes(bytes, n, kCodePageUtf8);
}

int32_t IDvString_W::SetLength(int32_t n)
{
    return Storage<char16_t>{m_text, m_length, m_capacity}.SetLength(n);
}

void IDvString_W::TrimTrailingBackslashes()
{
    // Example: "a\\\\" trims to "a", and a string of only backslashes becomes empty. Without
    // storage the length is already 0 and Terminate does nothing.
    while (m_length > 0 && m_text[m_length - 1] == u'\\')
        --m_length;
    Storage<char16_t>{m_text, m_length, m_capacity}.Terminate();
}

// ---- IDvString_A ----

IDvString_A::IDvString_A(const char* text)
{
    Append(text);
}

IDvString_A::~IDvString_A()
{
    delete[] m_bytes;
}

IDvString_A::IDvString_A(IDvString_A&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, nullptr)), m_length(std::exchange(other.m_length, 0)),
      m_capacity(std::exchange(other.m_capacity, 0))
{
}

IDvString_A& IDvString_A::operator=(IDvString_A&& other) noexcept
{
    if (this != &other)
        Storage<char>{m_bytes, m_length, m_capacity}.Take(other.m_bytes, other.m_length, other.m_capacity);
    return *this;
}

void IDvString_A::Reserve(int32_t n)
{
    Storage<char>{m_bytes, m_length, m_capacity}.Reserve(n);
}

char* IDvString_A::GetBuffer(int32_t n)
{
    return Storage<char>{m_bytes, m_length, m_capacity}.GetBuffer(n);
}

const char* IDvString_A::CStr() const
{
    return m_bytes != nullptr ? m_bytes : kEmptyNarrow;
}

bool IDvString_A::IsEmpty() const
{
    // Also true without storage, consistent with CStr returning the shared empty string.
    return m_length == 0 || m_bytes == nullptr;
}

void IDvString_A::Clear()
{
    Storage<char>{m_bytes, m_length, m_capacity}.Clear();
}

void IDvString_A::Assign(const char* bytes, int32_t n)
{
    const int64_t count = n < 0 ? TextLength(bytes) : n;
    Storage<char>{m_bytes, m_length, m_capacity}.AssignUnits(bytes, count);
}

void IDvString_A::Append(const char* text)
{
    Storage<char>{m_bytes, m_length, m_capacity}.AppendUnits(text, TextLength(text));
}

void IDvString_A::Append(const char* bytes, int32_t n)
{
    Storage<char>{m_bytes, m_length, m_capacity}.AppendUnits(bytes, n);
}

void IDvString_A::Append(const IDvString_A& other)
{
    Append(other.m_bytes, other.m_length);
}

void IDvString_A::AppendRepeated(int32_t n, char byte)
{
    // Counts below 1 change nothing, so no storage is allocated for them.
    if (n < 1)
        return;
    Storage<char> storage{m_bytes, m_length, m_capacity};
    storage.Reserve(static_cast<int64_t>(m_length) + n);
    std::memset(m_bytes + m_length, byte, static_cast<size_t>(n));
    m_length += n;
    storage.Terminate();
}

void IDvString_A::AppendUtf8(const char16_t* units, int32_t n)
{
    if (units == nullptr || n <= 0)
        return;
    // Same two-pass scheme as AppendFromBytes: measure, reserve once, then encode directly into
    // the storage.
    const int64_t size = Utf16ToUtf8(units, n, nullptr);
    if (size <= 0)
        return;
    Storage<char> storage{m_bytes, m_length, m_capacity};
    storage.Reserve(static_cast<int64_t>(m_length) + size);
    Utf16ToUtf8(units, n, m_bytes + m_length);
    m_length += static_cast<int32_t>(size);
    storage.Terminate();
}

void IDvString_A::AppendUtf8(const char16_t* text)
{
    // DvWideLength throws for text whose length exceeds 32 bits, before any conversion.
    AppendUtf8(text, DvWideLength(text));
}

int32_t IDvString_A::AssignFromWide(const char16_t* text, int /*codePage*/)
{
    Clear();
    const int32_t n = DvWideLength(text);
    // Null or empty text returns 0 after Clear, which allocates nothing.
    if (n == 0)
        return 0;
    AppendUtf8(text, n);
    return m_length;
}

int32_t IDvString_A::SetLength(int32_t n)
{
    return Storage<char>{m_bytes, m_length, m_capacity}.SetLength(n);
}
