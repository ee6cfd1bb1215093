#pragma once

#include <cstdint>

#include "core/dv_string.h"

// The parsed head of the request being read or served. The connection owns it; the head reader
// writes it, routing and the file service read it.
struct IDvHttpRequest
{
    // First token of the request line, as sent. Empty until the request line has been parsed,
    // which is how ParseHeadLine tells the request line from header lines.
    IDvString_A method;
    // Second token of the request line, percent-decoded once, "?" and parameters included. May
    // hold any byte, 0x00 too, after decoding.
    IDvString_A target;
    // Third token of the request line, as sent.
    IDvString_A version;
    // Raw value of the last "Range" header, untrimmed at its end.
    IDvString_A range;
    // Value of the last "Content-Length" header with a value; -1 when absent. Any negative value
    // means "no usable length" to its readers.
    int64_t contentLength = -1;
    // Set by "Connection: close", and by the connection whenever it has closed or must close.
    // Nothing clears it within a request.
    bool closing = false;

    // Prepares the record for the next request on a connection: texts become empty but keep their
    // storage, contentLength -1, closing false.
    void Reset();
};

// The 17 bytes that separate tokens in a header line (RFC 2616 2.2 "separators" less SP and HT).
inline constexpr char kHeadTokenDelimiters[] = "()<>@,;:\\/[]?={}\"";

// Interprets one head line, given without its CR LF. While request.method is empty the line is the
// request line: it fills method, target (percent-decoded) and version, and the result is false
// only when it has no method. Any later line is a header line: "Content-Length", "Range" and
// "Connection" (names compared ignoring ASCII case) update the record, every other line is
// ignored, and the result is true.
//
// Content-Length is read as a signed decimal number up to the first non-digit (no digits: 0). A
// number outside the signed 64-bit range saturates to INT64_MAX or INT64_MIN, so it keeps its sign:
// a huge length never wraps round to a small or negative one that would let body bytes be read as
// the next request.
bool ParseHeadLine(IDvHttpRequest& request, const char* line, int32_t length);

// Percent-decodes bytes [text, text + length) into out, replacing its content.
//   "My%20File.txt" -> "My File.txt"   "a%4" -> "a"   "%zz" -> byte 0xAA   "a+b" -> "a+b"
// A "%" takes the next two bytes whatever they are: "0"-"9", "A"-"F" and "a"-"f" give their hex
// value, any other byte its own low four bits. A "%" with fewer than two bytes after it is dropped
// together with them.
void PercentDecode(const char* text, int32_t length, IDvString_A& out);

// Reads an optional sign and then decimal digits up to the first non-digit; no digits give 0.
// Saturates at the limits of int64_t.
//   "12abc" -> 12   "-1" -> -1   "+7" -> 7   "abc" -> 0   "99999999999999999999" -> INT64_MAX
int64_t ParseSignedDecimal(const char* text, int32_t length);
