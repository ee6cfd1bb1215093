#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "http/head_reader.h"
#include "http/http_request.h"
#include "platform/socket_io.h"

class IDvNotifyTarget;
class IDvService;

// The engine waits at most this long for a client's next bytes, and a send may make no progress
// for at most this long.
inline constexpr int kIdleLimitMs = 30000;

// The server's one connection record. Its fields are used by the listener thread only, except
// through ShutdownForStop, which another thread may call at any time.
//
// The file service keeps references to m_socket, m_request and m_notifyWindow for its whole life,
// so the record never moves while the server exists.
class IDvHttpConnection : public IDvHeadDispatcher
{
public:
    static constexpr int32_t kBlockSize = 1024;

    IDvHttpConnection();
    ~IDvHttpConnection();
    IDvHttpConnection(const IDvHttpConnection&) = delete;
    IDvHttpConnection& operator=(const IDvHttpConnection&) = delete;

    // Serves the accepted socket until it is closed, taken over by the service, or wakeFd becomes
    // readable (the server is stopping). Owns the socket from now on. Listener thread.
    //
    // Each request head must arrive whole within idleLimitMs of the connection's start or of the
    // end of the previous request: this bounds a silent client, and equally one that trickles a
    // byte at a time, which would otherwise hold the one-connection server for as long as it likes.
    void ServeConnection(DvSocket accepted, IDvNotifyTarget* notifyWindow, int wakeFd,
                         int idleLimitMs = kIdleLimitMs);

    // Sends the status page for status (none for 0), then closes the socket and sets closing.
    void Fail(int32_t status);

    // Wakes a listener thread blocked on this connection's socket (poll, recv or send, also inside
    // the service) without closing the descriptor; callable from any thread.
    void ShutdownForStop();

    IDvService* Service() const { return m_service.get(); }
    // Destroys the service; only while no listener thread runs.
    void DestroyService();

    // IDvHeadDispatcher
    IDvHttpRequest& Request() override { return m_request; }
    void Dispatch(const char*& position, int32_t& count) override;

private:
    void RestartHeadDeadline();
    void DispatchHead(const char*& position, int32_t& count);
    void CloseSocket();
    // Forgets a socket that the service handed to its background transfer.
    void ForgetSocket();
    void SetSocket(DvSocket socket);
    void RouteToService(const char* servicePath, int32_t pathLength, const char* body, int32_t bodyLength);

    DvSocket m_socket = kInvalidSocket;
    IDvNotifyTarget* m_notifyWindow = nullptr;
    int m_idleLimitMs = kIdleLimitMs;
    std::chrono::steady_clock::time_point m_headDeadline;
    IDvHttpRequest m_request;
    std::unique_ptr<IDvService> m_service;
    IDvHttpHeadReader m_reader;

    // Guards the descriptor between closing (listener thread) and ShutdownForStop (other threads),
    // so a stop never shuts down a number that was closed and reused meanwhile.
    std::mutex m_socketMutex;
    DvSocket m_liveSocket = kInvalidSocket;
};
