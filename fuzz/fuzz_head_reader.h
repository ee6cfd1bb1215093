#pragma once

// The head reader fed one byte stream twice: cut into blocks at points drawn from the input, and
// as one block. Checks on every Feed and Dispatch, then that both runs saw the same heads and
// ended the same way (the reader's contract: lines and heads may be split anywhere).
//
// Input: the stream; the cuts are drawn from a hash of it.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "http/head_reader.h"

namespace pelm_fuzz
{

namespace head_reader
{

struct Head
{
    std::string method;
    std::string target;
    std::string version;
    std::string range;
    int64_t contentLength = -1;
    bool closing = false;

    friend bool operator==(const Head&, const Head&) = default;
};

inline std::string Text(const IDvString_A& text)
{
    return std::string(text.CStr(), static_cast<size_t>(text.Length()));
}

inline bool IsGetOrPost(const IDvString_A& method)
{
    const std::string text = Text(method);
    if (text.size() != 3 && text.size() != 4)
        return false;
    std::string lower;
    for (char c : text)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower == "get" || lower == "post";
}

// Stands in for the connection. Unlike the real one it treats the stream the same however it is
// cut: a body is skipped wherever it ends (the driver drops the part beyond the block), and a
// request without Content-Length has no body, so the reader goes on right behind its head. It
// closes, as the real connection does after an error page, for any method but GET and POST.
class Connection : public IDvHeadDispatcher
{
public:
    IDvHttpRequest& Request() override { return m_request; }

    void Dispatch(const char*& position, int32_t& count) override
    {
        PELM_FUZZ_CHECK(m_blockStart != nullptr);
        PELM_FUZZ_CHECK(position != nullptr);
        PELM_FUZZ_CHECK(position >= m_blockStart && position <= m_blockEnd);
        PELM_FUZZ_CHECK(count >= 0 && count == m_blockEnd - position);
        PELM_FUZZ_CHECK(m_bodyLeft == 0);

        heads.push_back(Head{Text(m_request.method), Text(m_request.target), Text(m_request.version),
                             Text(m_request.range), m_request.contentLength, m_request.closing});
        if (!IsGetOrPost(m_request.method))
            m_request.closing = true;
        closedByDispatch = m_request.closing;

        const int64_t length = m_request.contentLength < 0 ? 0 : m_request.contentLength;
        if (length > count)
        {
            m_bodyLeft = length - count;
            position = nullptr;
            count = 0;
        }
        else
        {
            position += length;
            count -= static_cast<int32_t>(length);
        }
    }

    // Sets the bounds Dispatch checks against; returns the bytes of the block that still belong
    // to an earlier body.
    size_t BeginBlock(const char* start, size_t size)
    {
        size_t skip = 0;
        if (m_bodyLeft > 0)
        {
            skip = static_cast<uint64_t>(m_bodyLeft) < size ? static_cast<size_t>(m_bodyLeft) : size;
            m_bodyLeft -= static_cast<int64_t>(skip);
        }
        m_blockStart = start + skip;
        m_blockEnd = start + size;
        closedByDispatch = false;
        return skip;
    }

    std::vector<Head> heads;
    bool closedByDispatch = false;

private:
    IDvHttpRequest m_request;
    const char* m_blockStart = nullptr;
    const char* m_blockEnd = nullptr;
    int64_t m_bodyLeft = 0;
};

struct Run
{
    HeadFeedResult result;
    std::vector<Head> heads;
    std::string carry;
    bool pendingCR = false;
    bool headComplete = false;
};

inline void CheckResult(const HeadFeedResult& result, const IDvHttpHeadReader& reader,
                        const Connection& connection)
{
    switch (result.state)
    {
    case HeadFeedState::More:
        PELM_FUZZ_CHECK(result.status == 0);
        PELM_FUZZ_CHECK(reader.Carry().Length() <= IDvHttpHeadReader::kMaxLineLength);
        break;
    case HeadFeedState::Failed:
        PELM_FUZZ_CHECK_MSG(result.status == 400 || result.status == 414, std::to_string(result.status));
        break;
    case HeadFeedState::Closed:
        PELM_FUZZ_CHECK(result.status == 0);
        PELM_FUZZ_CHECK(connection.closedByDispatch);
        break;
    default:
        PELM_FUZZ_CHECK_MSG(false, "unknown state " + std::to_string(static_cast<int>(result.state)));
    }
}

// Feeds stream in blocks of the given lengths, each in a heap buffer of exactly its size so that
// a read past the block is caught. Stops at the first result other than More, as the connection
// loop does.
inline Run Feed(IDvHttpHeadReader& reader, const std::string& stream, const std::vector<size_t>& lengths)
{
    Connection connection;
    Run run;
    size_t start = 0;
    for (size_t length : lengths)
    {
        std::vector<char> block(stream.begin() + static_cast<std::ptrdiff_t>(start),
                                stream.begin() + static_cast<std::ptrdiff_t>(start + length));
        start += length;
        const size_t skip = connection.BeginBlock(block.data(), block.size());
        if (skip == block.size())
            continue;
        run.result = reader.Feed(connection, block.data() + skip, static_cast<int32_t>(block.size() - skip));
        CheckResult(run.result, reader, connection);
        if (run.result.state != HeadFeedState::More)
            break;
    }
    if (run.result.state == HeadFeedState::More)
    {
        // An empty block changes nothing.
        const HeadFeedResult empty = reader.Feed(connection, nullptr, 0);
        PELM_FUZZ_CHECK(empty.state == HeadFeedState::More && empty.status == 0);
        run.carry = Text(reader.Carry());
        run.pendingCR = reader.PendingCR();
        run.headComplete = reader.HeadComplete();
    }
    run.heads = connection.heads;
    return run;
}

} // namespace head_reader

inline int FuzzHeadReader(const uint8_t* data, size_t size)
{
    using namespace head_reader;
    SplitSource splits(InputSeed(data, size));
    const std::string stream(reinterpret_cast<const char*>(data), size);

    std::vector<size_t> cuts;
    for (size_t left = stream.size(); left > 0;)
    {
        const size_t length = splits.BlockLength(left);
        cuts.push_back(length);
        left -= length;
    }

    IDvHttpHeadReader reader;
    const Run split = Feed(reader, stream, cuts);

    // The same reader after Reset must behave as a fresh one.
    reader.Reset();
    std::vector<size_t> whole;
    if (!stream.empty())
        whole.push_back(stream.size());
    const Run single = Feed(reader, stream, whole);

    PELM_FUZZ_CHECK_MSG(split.heads.size() == single.heads.size(),
                        std::to_string(split.heads.size()) + " vs " + std::to_string(single.heads.size()));
    for (size_t i = 0; i < split.heads.size(); ++i)
        PELM_FUZZ_CHECK_MSG(split.heads[i] == single.heads[i], "head " + std::to_string(i));
    PELM_FUZZ_CHECK(split.result == single.result);
    PELM_FUZZ_CHECK(split.carry == single.carry);
    PELM_FUZZ_CHECK(split.pendingCR == single.pendingCR);
    PELM_FUZZ_CHECK(split.headComplete == single.headComplete);
    return 0;
}

} // namespace pelm_fuzz
