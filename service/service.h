#pragma once

#include <cstdint>

#include "core/dv_array.h"
#include "http/http_request.h"

class IDvNotifyTarget;

// The engine's view of a service behind "/pelm/". It lives in the connection record and keeps
// references into it for its whole life: the connection's socket field (-1 when there is none; a
// reply goes to whatever socket the field holds at the moment of sending), the request record,
// and the notify-target field (may hold null).
class IDvService
{
public:
    IDvService(int& socket, IDvHttpRequest& request, IDvNotifyTarget*& notifyWindow);
    virtual ~IDvService() = default;
    IDvService(const IDvService&) = delete;
    IDvService& operator=(const IDvService&) = delete;

    // path: the decoded target after "/pelm" (begins with "/"), pathLength bytes, may hold 0
    // bytes. body: bytes that followed the head in the same block (bodyLength of them, possibly
    // more than the body). True: handled (a reply was sent, a transfer started, or nothing is
    // owed); false: refused, a status page was sent, and the engine closes the connection.
    virtual bool HandleRequest(const char* path, int32_t pathLength, const char* body,
                               int32_t bodyLength) = 0;
    // Learns the home folder from the notify target; called once per server run.
    virtual void Prepare() = 0;
    virtual void ResetRequest() = 0;
    // True when the current request handed its socket to a background transfer: the engine then
    // forgets the socket without closing it.
    virtual bool OwnsConnection() = 0;
    // Ends work that the service runs on threads of its own (a background transfer) at once and
    // waits for it. Called by the server once its listener thread has ended, and before the
    // service is destroyed.
    virtual void StopBackgroundWork() {}

protected:
    int& m_socket;
    const char* m_body = nullptr;
    int32_t m_bodyLength = 0;
    IDvHttpRequest& m_request;
    IDvNotifyTarget*& m_notifyWindow;
    IDvArray_KEYSTR m_params;
};
