#include "platform/system_error.h"

#include <cstdio>
#include <cstring>

namespace
{
constexpr char kUnknownPrefix[] = "Unknown error";

// strerror_r comes in two shapes: the GNU one returns the text (which may or may not be in the
// buffer), the XSI one returns a status and always writes into the buffer.
[[maybe_unused]] const char* MessageOf(char* result, const char*)
{
    return result;
}
[[maybe_unused]] const char* MessageOf(int status, const char* buffer)
{
    return status == 0 ? buffer : nullptr;
}

void AppendHexCode(int32_t code, const char* format, IDvString_W& text)
{
    char digits[40];
    const int n =
        std::snprintf(digits, sizeof(digits), format, static_cast<unsigned>(static_cast<uint32_t>(code)));
    text.AppendFromBytes(digits, n, kCodePageUtf8);
}
} // namespace

bool FormatSystemError(int32_t code, bool appendCode, IDvString_W& text)
{
    text.Clear();
    if (code == 0)
        return false;

    char buffer[256];
    buffer[0] = 0;
    const char* message = MessageOf(strerror_r(code, buffer, sizeof(buffer)), buffer);
    if (message == nullptr || *message == 0 ||
        std::strncmp(message, kUnknownPrefix, sizeof(kUnknownPrefix) - 1) == 0)
    {
        AppendHexCode(code, "Error Code: 0x%08x", text);
        return !text.IsEmpty();
    }

    int32_t length = static_cast<int32_t>(std::strlen(message));
    while (length > 0 && static_cast<unsigned char>(message[length - 1]) < 0x20)
        --length;
    text.AppendFromBytes(message, length, kCodePageUtf8);
    if (text.IsEmpty())
        return false;
    if (appendCode)
        AppendHexCode(code, " (0x%08x)", text);
    return true;
}
