/*
 * Parses the head of an HTTP request one line at a time into an IDvHttpRequest. ParseHeadLine
 * wraps each line in a LineCursor. While method is still empty it hands the line to
 * ParseRequestLine, and after that to ParseHeaderLine, so the first line that yields a method
 * turns every later line into a header line. The cursor splits a line into runs of bytes above
 * 0x20, or into tokens that also stop at kHeadTokenDelimiters.
 */
#include "http/http_request.h"

#include <cstring>
#include <limits>

namespace
{

// Bytes are compared as unsigned: 0x80-0xFF count as "above 0x20".
inline unsigned char ByteAt(const char* text, int32_t i)
{
    return static_cast<unsigned char>(text[i]);
}

inline bool IsDelimiter(unsigned char byte)
{
    return byte != 0 && std::memchr(kHeadTokenDelimiters, byte, sizeof(kHeadTokenDelimiters) - 1) != nullptr;
}

inline unsigned char LowerAscii(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

// Exact length, ASCII case ignored; word is lower case.
bool EqualsWord(const char* text, int32_t length, const char* word)
{
    const int32_t wordLength = static_cast<int32_t>(std::strlen(word));
    if (length != wordLength)
        return false;
    for (int32_t i = 0; i < length; ++i)
    {
        if (LowerAscii(ByteAt(text, i)) != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

// Cursor over one line. "Space" is every byte up to 0x20; a "run" is bytes above 0x20.
struct LineCursor
{
    const char* line;
    int32_t length;
    int32_t pos = 0;

    bool AtEnd() const { return pos >= length; }

    void SkipSpace()
    {
        while (pos < length && ByteAt(line, pos) <= 0x20)
            ++pos;
    }
    void SkipSpaceAndDelimiters()
    {
        while (pos < length && (ByteAt(line, pos) <= 0x20 || IsDelimiter(ByteAt(line, pos))))
            ++pos;
    }
    // Returns the start of the run; its length goes to runLength.
    int32_t TakeRun(int32_t& runLength)
    {
        const int32_t start = pos;
        while (pos < length && ByteAt(line, pos) > 0x20)
            ++pos;
        runLength = pos - start;
        return start;
    }
    int32_t TakeToken(int32_t& tokenLength)
    {
        const int32_t start = pos;
        while (pos < length && ByteAt(line, pos) > 0x20 && !IsDelimiter(ByteAt(line, pos)))
            ++pos;
        tokenLength = pos - start;
        return start;
    }
    void SkipOne()
    {
        if (pos < length)
            ++pos;
    }
};

int HexNibble(unsigned char byte)
{
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    return byte & 0x0F;
}

bool ParseRequestLine(IDvHttpRequest& request, LineCursor& cursor)
{
    int32_t runLength = 0;
    cursor.SkipSpace();
    int32_t start = cursor.TakeRun(runLength);
    // A line of only spaces has no method, so the result is false and method stays empty. The next
    // line is then tried as the request line again.
    if (runLength == 0)
        return false;
    request.method.Assign(cursor.line + start, runLength);

    cursor.SkipSpace();
    start = cursor.TakeRun(runLength);
    // A missing target or version leaves that field as it was, which is empty after Reset, and the
    // line still counts as parsed.
    if (runLength > 0)
        PercentDecode(cursor.line + start, runLength, request.target);

    cursor.SkipSpace();
    start = cursor.TakeRun(runLength);
    if (runLength > 0)
        request.version.Assign(cursor.line + start, runLength);
    return true;
}

void ParseHeaderLine(IDvHttpRequest& request, LineCursor& cursor)
{
    cursor.SkipSpaceAndDelimiters();
    int32_t nameLength = 0;
    const char* name = cursor.line + cursor.TakeToken(nameLength);
    // A name with nothing after it, such as a line "Host", cannot carry a value and is ignored.
    if (nameLength == 0 || cursor.AtEnd())
        return;

    if (EqualsWord(name, nameLength, "content-length"))
    {
        // Steps over the byte that ended the name, normally the colon, and then skips the value's
        // leading spaces and delimiters.
        cursor.SkipOne();
        cursor.SkipSpaceAndDelimiters();
        int32_t valueLength = 0;
        const int32_t start = cursor.TakeToken(valueLength);
        // Only the first token counts: "12, 13" stores 12. A later header with a value replaces an
        // earlier one.
        if (valueLength > 0)
            request.contentLength = ParseSignedDecimal(cursor.line + start, valueLength);
    }
    else if (EqualsWord(name, nameLength, "range"))
    {
        request.range.Clear();
        cursor.SkipOne();
        // Only plain spaces are skipped here, not tabs. The rest of the line is kept byte for
        // byte, trailing spaces included.
        while (!cursor.AtEnd() && cursor.line[cursor.pos] == ' ')
            ++cursor.pos;
        if (!cursor.AtEnd())
            request.range.Assign(cursor.line + cursor.pos, cursor.length - cursor.pos);
    }
    else if (EqualsWord(name, nameLength, "connection"))
    {
        cursor.SkipOne();
        cursor.SkipSpaceAndDelimiters();
        int32_t valueLength = 0;
        const int32_t start = cursor.TakeToken(valueLength);
        // Only the first token is compared: "Close" and "close, x" set closing, but "keep-alive,
        // close" does not.
        if (EqualsWord(cursor.line + start, valueLength, "close"))
            request.closing = true;
    }
}

} // namespace

void IDvHttpRequest::Reset()
{
    method.Clear();
    target.Clear();
    version.Clear();
    range.Clear();
    contentLength = -1;
    closing = false;
}

void PercentDecode(const char* text, int32_t length, IDvString_A& out)
{
    out.Clear();
    if (length <= 0)
        return;
    // Decoding never lengthens the text.
    char* buffer = out.GetBuffer(length);
    int32_t written = 0;
    int32_t i = 0;
    while (i < length)
    {
        const unsigned char byte = ByteAt(text, i);
        if (byte != '%')
        {
            buffer[written++] = static_cast<char>(byte);
            ++i;
        }
        else if (length - i > 2)
        {
            const int value = (HexNibble(ByteAt(text, i + 1)) << 4) | HexNibble(ByteAt(text, i + 2));
            buffer[written++] = static_cast<char>(value);
            i += 3;
        }
        else
        {
            // Reached only when a '%' has fewer than two bytes after it, and the rest of the text
            // is dropped. For "a%4", i is 1 and length - i is 2, so only "a" is written.
            break;
        }
    }
    out.SetLength(written);
}

int64_t ParseSignedDecimal(const char* text, int32_t length)
{
    int32_t i = 0;
    bool negative = false;
    if (i < length && (text[i] == '-' || text[i] == '+'))
    {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulated as a negative number, whose range is one larger, so INT64_MIN itself reads
    // exactly.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    bool saturated = false;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        const int digit = text[i] - '0';
        // Saturates exactly when value * 10 - digit would fall below INT64_MIN. Integer division
        // rounds the negative quotient toward zero, which is the smallest whole value that can
        // still take another digit.
        if (value < (kMin + digit) / 10)
        {
            saturated = true;
            break;
        }
        value = value * 10 - digit;
    }
    if (negative)
        return saturated ? kMin : value;
    // value == INT64_MIN here means an unsigned "9223372036854775808", one above INT64_MAX, so it
    // saturates as well.
    if (saturated || value == kMin)
        return std::numeric_limits<int64_t>::max();
    return -value;
}

bool ParseHeadLine(IDvHttpRequest& request, const char* line, int32_t length)
{
    LineCursor cursor{line, length < 0 ? 0 : length};
    if (request.method.IsEmpty())
        return ParseRequestLine(request, cursor);
    ParseHeaderLine(request, cursor);
    return true;
}
