#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "http/connection.h"
#include "platform/socket_io.h"

class IDvNotifyTarget;

// The HTTP server: one listening IPv4 socket and one listener thread that accepts connections and
// serves them one after another on itself.
//
// Start, Stop, GetBoundAddress and destruction belong to the user-interface thread. The notify
// target receives (kServerNotifyState, kServerStarted) synchronously before the first accept and
// (kServerNotifyState, kServerEnded) posted when the listener loop ends.
class IDvHttpServer
{
public:
    static constexpr uint16_t kDefaultPort = 3888;

    IDvHttpServer();
    ~IDvHttpServer();
    IDvHttpServer(const IDvHttpServer&) = delete;
    IDvHttpServer& operator=(const IDvHttpServer&) = delete;

    // Binds bindAddress:port and starts the listener thread. False when already running or on a
    // failure; lastError then holds the errno of the failing call (0 when the socket could not
    // even be created).
    bool Start(IDvNotifyTarget* notifyWindow);
    // Stops accepting, ends the current connection and waits for the listener thread. Never
    // deadlocks with a notification the listener has in flight: sends are cancelled first.
    void Stop();
    bool IsRunning() const { return m_listenSocket != kInvalidSocket; }
    // Address and port in host byte order, read from the listening socket.
    bool GetBoundAddress(uint32_t& address, uint16_t& port) const;

    // Host byte order; 0 binds to all local addresses. Take effect at the next Start.
    uint32_t bindAddress = 0;
    uint16_t port = kDefaultPort;
    uint32_t lastError = 0;
    // How long a connection may stay silent, and a send make no progress, before it is closed.
    int idleLimitMs = kIdleLimitMs;

    IDvHttpConnection& Connection() { return m_connection; }

private:
    void ListenerThread();
    void CloseListener();

    DvSocket m_listenSocket = kInvalidSocket;
    // Readable once Stop has begun: wakes the listener wherever it waits for a socket.
    int m_wakeFd = -1;
    std::thread m_listenerThread;
    IDvNotifyTarget* m_notifyWindow = nullptr;
    IDvHttpConnection m_connection;
};
