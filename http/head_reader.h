#pragma once

#include <cstdint>

#include "core/dv_string.h"
#include "http/http_request.h"

// What the head reader needs from the connection it reads for. IDvHttpConnection implements it:
// it owns the request record and routes each complete head.
class IDvHeadDispatcher
{
public:
    // The record the reader fills; the same object for the whole connection.
    virtual IDvHttpRequest& Request() = 0;

    // Called once per complete head. position is the first byte after the empty line and count
    // the bytes of the block from there (count may be 0). On return the pair says where the
    // reader goes on: moved forward within the block (past a body that lay wholly in it), or
    // nullptr and 0 to drop the rest of the block. Dispatch sets Request().closing when the
    // connection is closed or must close.
    virtual void Dispatch(const char*& position, int32_t& count) = 0;

protected:
    ~IDvHeadDispatcher() = default;
};

// Outcome of feeding one block.
enum class HeadFeedState
{
    More,   // the block is used up; the connection stays open
    Failed, // a head broke a line rule; status tells which page to send before closing
    Closed, // a dispatched request left the connection closing
};

struct HeadFeedResult
{
    HeadFeedState state = HeadFeedState::More;
    // 400 or 414 when state is Failed, else 0.
    int32_t status = 0;

    friend bool operator==(const HeadFeedResult&, const HeadFeedResult&) = default;
};

// Cuts the bytes of one connection into head lines and hands each complete head to Dispatch.
//
// Rules: a line holds only bytes 0x20-0x7F and ends with CR LF, else 400; a line may hold at most
// 4095 bytes (CR LF not counted), else 414, and is never shortened; lines and heads may be split
// anywhere across blocks, also between CR and LF. There is no limit on lines or bytes per head.
// After a Failed or Closed result the connection is finished: start again with Reset.
class IDvHttpHeadReader
{
public:
    static constexpr int32_t kMaxLineLength = 4095;

    // Forgets everything of an earlier connection; carry keeps its storage.
    void Reset();

    // Walks one received block in order; block may be null only when length is 0.
    HeadFeedResult Feed(IDvHeadDispatcher& connection, const char* block, int32_t length);

    // Bytes of the open line held from earlier blocks.
    const IDvString_A& Carry() const { return m_carry; }
    bool PendingCR() const { return m_pendingCR; }
    bool HeadComplete() const { return m_headComplete; }

private:
    // Calls Dispatch and repositions the walk; false when the connection is closing.
    bool DispatchHead(IDvHeadDispatcher& connection, const char*& position, const char*& end);

    IDvString_A m_carry;
    bool m_pendingCR = false;
    bool m_headComplete = false;
};
