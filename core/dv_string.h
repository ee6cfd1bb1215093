#pragma once

#include <cstdint>

// Code pages accepted by the conversions. On Linux the system ANSI code page (0) is UTF-8.
inline constexpr int kCodePageAnsi = 0;
inline constexpr int kCodePageUtf8 = 65001;

// Growable UTF-16 text buffer that owns its storage.
//
// Contract shared with IDvString_A:
// - storage is null until first needed; once allocated it holds capacity + 1 units, and after
//   every operation that wrote content the unit at index length is 0;
// - storage grows only when an operation needs more than the capacity, and then to exactly the
//   needed length (no rounding, no geometric growth): callers that build large text measure
//   first and Reserve once;
// - storage never shrinks; Clear keeps it;
// - null input text is treated as empty text;
// - allocation failure throws std::bad_alloc (also for a size whose bytes exceed 32 bits).
class IDvString_W
{
public:
    IDvString_W() = default;
    explicit IDvString_W(const char16_t* text);
    ~IDvString_W();
    IDvString_W(const IDvString_W&) = delete;
    IDvString_W& operator=(const IDvString_W&) = delete;
    IDvString_W(IDvString_W&& other) noexcept;
    IDvString_W& operator=(IDvString_W&& other) noexcept;

    void Reserve(int32_t n);
    // Writable storage of at least n units; the caller writes up to Capacity() units and then
    // calls SetLength.
    char16_t* GetBuffer(int32_t n);
    // Never null: a buffer without storage gives a shared empty string.
    const char16_t* CStr() const;
    void Clear();
    // n < 0: up to the terminator.
    void Assign(const char16_t* text, int32_t n = -1);
    void Assign(const IDvString_W& other);
    void Append(const char16_t* text);
    void Append(const char16_t* text, int32_t n);
    void Append(const IDvString_W& other);
    void AppendChar(char16_t unit);
    // Converts n bytes of the code page behind the current content. Malformed input never fails:
    // each bad sequence becomes U+FFFD.
    void AppendFromBytes(const char* bytes, int32_t n, int codePage);
    void AssignFromBytes(const char* text, int codePage);
    void AssignFromUtf8(const char* bytes, int32_t n);
    // n < 0: length becomes the position of the first 0 unit (0 without storage).
    int32_t SetLength(int32_t n);
    void TrimTrailingBackslashes();

    int32_t Length() const { return m_length; }
    int32_t Capacity() const { return m_capacity; }
    bool IsEmpty() const { return m_length == 0; }
    bool HasStorage() const { return m_text != nullptr; }
    char16_t operator[](int32_t i) const { return m_text[i]; }

private:
    char16_t* m_text = nullptr;
    int32_t m_length = 0;
    int32_t m_capacity = 0;
};

// Growable 8-bit text buffer that owns its storage; by convention it holds UTF-8 or ASCII.
// Same storage contract as IDvString_W.
class IDvString_A
{
public:
    IDvString_A() = default;
    explicit IDvString_A(const char* text);
    ~IDvString_A();
    IDvString_A(const IDvString_A&) = delete;
    IDvString_A& operator=(const IDvString_A&) = delete;
    IDvString_A(IDvString_A&& other) noexcept;
    IDvString_A& operator=(IDvString_A&& other) noexcept;

    void Reserve(int32_t n);
    char* GetBuffer(int32_t n);
    const char* CStr() const;
    bool IsEmpty() const;
    void Clear();
    // n < 0: up to the first 0 byte.
    void Assign(const char* bytes, int32_t n = -1);
    void Append(const char* text);
    void Append(const char* bytes, int32_t n);
    void Append(const IDvString_A& other);
    void AppendRepeated(int32_t n, char byte);
    // UTF-16 to UTF-8 behind the current content; an unpaired surrogate becomes U+FFFD.
    void AppendUtf8(const char16_t* units, int32_t n);
    void AppendUtf8(const char16_t* text);
    // Returns the byte length of the converted text.
    int32_t AssignFromWide(const char16_t* text, int codePage);
    int32_t SetLength(int32_t n);

    int32_t Length() const { return m_length; }
    int32_t Capacity() const { return m_capacity; }
    bool HasStorage() const { return m_bytes != nullptr; }
    char operator[](int32_t i) const { return m_bytes[i]; }

private:
    char* m_bytes = nullptr;
    int32_t m_length = 0;
    int32_t m_capacity = 0;
};

// Length of a zero-terminated UTF-16 string; 0 for null.
int32_t DvWideLength(const char16_t* text);
