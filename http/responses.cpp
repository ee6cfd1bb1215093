/*
 * Builds and sends the server's own status responses. ReasonPhrase maps a code to its phrase
 * through one table per hundred. BuildStatusHead turns that phrase into the status line plus the
 * Server line. SendStatusPage and SendRedirect append further header lines, and for the page an
 * HTML body, before handing the whole response to SendWhole. Each response goes out in a single
 * send, and a short send counts as failure.
 */
#include "http/responses.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "build_info.h"

namespace
{

// One table per hundred, indexed by code % 100; a null entry is a code without a phrase.
constexpr const char* kPhrases1xx[] = {"Continue", "Switching Protocols"};
constexpr const char* kPhrases2xx[] = {
    "OK",         "Created",       "Accepted",        "Non-Authoritative Information",
    "No Content", "Reset Content", "Partial Content",
};
constexpr const char* kPhrases3xx[] = {
    "Multiple Choices", "Moved Permanently", "Found", "See Other",
    "Not Modified",     "Use Proxy",         nullptr, "Temporary Redirect",
};
constexpr const char* kPhrases4xx[] = {
    "Bad Request",
    "Unauthorized",
    "Payment Required",
    "Forbidden",
    "Not Found",
    "Method Not Allowed",
    "Not Acceptable",
    "Proxy Authentication Required",
    "Request Time-out",
    "Conflict",
    "Gone",
    "Length Required",
    "Precondition Failed",
    "Request Entity Too Large",
    "Request-URI Too Large",
    "Unsupported Media Type",
    "Requested range not satisfiable",
    "Expectation Failed",
    nullptr, // 418
    nullptr, // 419
    nullptr, // 420
    nullptr, // 421
    nullptr, // 422
    "Locked",
};
constexpr const char* kPhrases5xx[] = {
    "Internal Server Error", "Not Implemented",  "Bad Gateway",
    "Service Unavailable",   "Gateway Time-out", "HTTP Version not supported",
};

struct PhraseGroup
{
    const char* const* phrases;
    int32_t count;
};

// Indexed by code / 100 - 1, so entry 0 holds the 1xx codes.
constexpr PhraseGroup kPhraseGroups[] = {
    {kPhrases1xx, static_cast<int32_t>(std::size(kPhrases1xx))},
    {kPhrases2xx, static_cast<int32_t>(std::size(kPhrases2xx))},
    {kPhrases3xx, static_cast<int32_t>(std::size(kPhrases3xx))},
    {kPhrases4xx, static_cast<int32_t>(std::size(kPhrases4xx))},
    {kPhrases5xx, static_cast<int32_t>(std::size(kPhrases5xx))},
};

constexpr char kHttpVersion[] = "HTTP/1.1";
constexpr char kServerPrefix[] = "Server: Pelm/";
constexpr char kCrLf[] = "\r\n";
constexpr char kPageStart[] = "<HTML><HEAD><TITLE>";
constexpr char kPageMiddle[] = "</TITLE></HEAD><BODY><PRE>";
constexpr char kPageEnd[] = "</PRE></BODY></HTML>";
constexpr char kContentType[] = "Content-type: text/html\r\n";
constexpr char kContentLength[] = "Content-Length: ";
constexpr char kAcceptRanges[] = "Accept-Ranges: bytes\r\n";
constexpr char kConnectionClose[] = "Connection: close\r\n";
constexpr char kLocation[] = "Location: ";
constexpr char kHeadEnd[] = "\r\n\r\n";

// Length of a string literal without its terminating NUL, known at compile time: TextLength(kCrLf)
// is 2.
template <size_t N> constexpr int32_t TextLength(const char (&)[N])
{
    return static_cast<int32_t>(N - 1);
}

int32_t CStringLength(const char* text)
{
    return static_cast<int32_t>(std::strlen(text));
}

// Sends everything in one call; true only when the socket took every byte.
bool SendWhole(DvSocket socket, const IDvString_A& bytes)
{
    // A single SendOnce call with no retry, so a partial send returns false.
    return SendOnce(socket, bytes.CStr(), bytes.Length()) == bytes.Length();
}

} // namespace

const char* ReasonPhrase(int32_t code)
{
    if (code < 100 || code >= 600)
        return nullptr;
    // For 404 this picks group 3 (the 4xx table) and index 4, giving "Not Found". For 424, index
    // 24 equals the 4xx count, giving nullptr.
    const PhraseGroup& group = kPhraseGroups[code / 100 - 1];
    const int32_t index = code % 100;
    return index < group.count ? group.phrases[index] : nullptr;
}

bool BuildStatusHead(int32_t code, IDvString_A& head)
{
    const char* phrase = ReasonPhrase(code);
    if (phrase == nullptr)
        return false;

    char number[16];
    // Only codes from 100 to 599 reach this point, and they print as five bytes: space, three
    // digits, space.
    const int numberLength = std::snprintf(number, sizeof(number), " %d ", static_cast<int>(code));
    head.Clear();
    // Reserves the sum of every part appended below, so this sum must change together with the
    // appends.
    head.Reserve(TextLength(kHttpVersion) + numberLength + CStringLength(phrase) + TextLength(kCrLf) +
                 TextLength(kServerPrefix) + CStringLength(kPelmVersion) + TextLength(kCrLf));
    head.Append(kHttpVersion);
    head.Append(number, numberLength);
    head.Append(phrase);
    head.Append(kCrLf);
    head.Append(kServerPrefix);
    head.Append(kPelmVersion);
    head.Append(kCrLf);
    return !head.IsEmpty();
}

bool SendStatusPage(int32_t code, DvSocket socket)
{
    IDvString_A head;
    if (!BuildStatusHead(code, head))
        return false;
    if (socket == kInvalidSocket)
        return false;

    // The title and the text of the page are the head without its final CR LF.
    const int32_t titleLength = head.Length() - TextLength(kCrLf);
    // The title is counted twice, once in TITLE and once in PRE, so Content-Length matches the
    // body exactly. The title keeps the CR LF that ends the status line, because only the head's
    // final CR LF is cut.
    const int32_t bodyLength =
        TextLength(kPageStart) + titleLength + TextLength(kPageMiddle) + titleLength + TextLength(kPageEnd);
    char lengthLine[40];
    const int lengthLineLength = std::snprintf(lengthLine, sizeof(lengthLine), "%s%d%s", kContentLength,
                                               static_cast<int>(bodyLength), kCrLf);

    IDvString_A response;
    response.Reserve(head.Length() + TextLength(kContentType) + lengthLineLength + TextLength(kAcceptRanges) +
                     TextLength(kConnectionClose) + TextLength(kCrLf) + bodyLength);
    response.Append(head);
    response.Append(kContentType);
    response.Append(lengthLine, lengthLineLength);
    response.Append(kAcceptRanges);
    response.Append(kConnectionClose);
    // The head and every line above end in CR LF, so this CR LF is the blank line that ends the
    // head.
    response.Append(kCrLf);
    response.Append(kPageStart);
    response.Append(head.CStr(), titleLength);
    response.Append(kPageMiddle);
    response.Append(head.CStr(), titleLength);
    response.Append(kPageEnd);
    return SendWhole(socket, response);
}

void SendRedirect(const char* url, DvSocket socket)
{
    if (socket == kInvalidSocket)
        return;
    // A null or empty url falls back to the homepage, so Location is never blank.
    if (url == nullptr || *url == '\0')
        url = kPelmHomepageUrl;

    IDvString_A response;
    // 307 has a phrase in the 3xx table, so the result is not checked and the status head is in
    // place.
    BuildStatusHead(307, response);
    response.Reserve(response.Length() + TextLength(kLocation) + CStringLength(url) + TextLength(kHeadEnd));
    response.Append(kLocation);
    response.Append(url);
    // Ends the Location line and, with its second CR LF, the head itself; no body follows.
    response.Append(kHeadEnd);
    SendWhole(socket, response);
}
