#include "http/head_reader.h"

#include <cassert>

namespace
{

constexpr int32_t kStatusBadRequest = 400;
constexpr int32_t kStatusUriTooLarge = 414;

// Every rejection of a head leaves through here.
HeadFeedResult Reject(int32_t status)
{
    return HeadFeedResult{HeadFeedState::Failed, status};
}

// Bytes allowed inside a head line. DEL (0x7F) is let through; every other control byte and every
// byte above 0x7F ends the line, which then must end in CR LF (RFC 9112 2.2).
inline bool IsLineByte(char byte)
{
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0x20 && value <= 0x7F;
}

} // namespace

void IDvHttpHeadReader::Reset()
{
    m_carry.Clear();
    m_pendingCR = false;
    m_headComplete = false;
}

bool IDvHttpHeadReader::DispatchHead(IDvHeadDispatcher& connection, const char*& position, const char*& end)
{
    const char* next = position;
    auto count = static_cast<int32_t>(end - position);
    connection.Dispatch(next, count);
    if (connection.Request().closing)
        return false;

    connection.Request().Reset();
    m_headComplete = false;
    if (next == nullptr || count <= 0)
    {
        position = end;
        return true;
    }
    assert(next >= position && next + count <= end);
    position = next;
    end = next + count;
    return true;
}

HeadFeedResult IDvHttpHeadReader::Feed(IDvHeadDispatcher& connection, const char* block, int32_t length)
{
    if (block == nullptr || length <= 0)
        return {};

    const char* position = block;
    const char* end = block + length;

    // The previous block ended on the CR of a line end.
    if (m_pendingCR)
    {
        if (*position != '\n')
            return Reject(kStatusBadRequest);
        m_pendingCR = false;
        ++position;
        if (m_headComplete && !DispatchHead(connection, position, end))
            return {HeadFeedState::Closed, 0};
    }

    const char* lineStart = position;
    while (position < end)
    {
        if (IsLineByte(*position))
        {
            ++position;
            continue;
        }

        // The line ends here. Its length counts the bytes held from earlier blocks too, so a line
        // is refused the same way however it was split.
        const auto inBlock = static_cast<int32_t>(position - lineStart);
        if (static_cast<int64_t>(m_carry.Length()) + inBlock > kMaxLineLength)
            return Reject(kStatusUriTooLarge);

        bool parsed = true;
        if (!m_carry.IsEmpty())
        {
            m_carry.Append(lineStart, inBlock);
            parsed = ParseHeadLine(connection.Request(), m_carry.CStr(), m_carry.Length());
            m_carry.Clear();
        }
        else if (inBlock == 0)
        {
            m_headComplete = true;
        }
        else
        {
            parsed = ParseHeadLine(connection.Request(), lineStart, inBlock);
        }
        if (!parsed)
            return Reject(kStatusBadRequest);

        if (*position != '\r')
            return Reject(kStatusBadRequest);
        if (position + 1 == end)
        {
            m_pendingCR = true;
            return {};
        }
        if (position[1] != '\n')
            return Reject(kStatusBadRequest);
        position += 2;

        if (m_headComplete && !DispatchHead(connection, position, end))
            return {HeadFeedState::Closed, 0};
        lineStart = position;
    }

    if (lineStart < end)
    {
        const auto inBlock = static_cast<int32_t>(end - lineStart);
        if (static_cast<int64_t>(m_carry.Length()) + inBlock > kMaxLineLength)
            return Reject(kStatusUriTooLarge);
        m_carry.Append(lineStart, inBlock);
    }
    return {};
}
