#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <thread>

// Sending file bytes on a socket, on the listener thread (the "download" command) or on the one
// background transfer thread (the plain "/home/" download form).

// The most bytes one send call moves. A "close-connections" request or a stop is noticed between
// two such runs at the latest. Measured on loopback, runs of 128 KiB send a large file about 1.5
// times as fast as runs of 8 KiB (fewer calls) and faster than runs of 1 MiB or more; with
// sendfile the size costs no memory.
inline constexpr int64_t kTransferChunk = 131072;

// A body of at most this many bytes is read into a buffer and sent together with its head.
inline constexpr int64_t kSmallBody = 16384;

// Sends length bytes of file, starting at offset, on socket with sendfile(2) (no copy through the
// process); offset advances by what was sent. A send that moved only part of its bytes is
// continued, so a slow reader is not mistaken for a failure. Returns the count sent, fewer than
// length only when the file ended early, or -1 when the socket failed: an error, a peer that has
// gone, or no progress for the socket's send time-out (SO_SNDTIMEO, the engine's idle limit).
// The caller holds an IDvSigpipeGuard.
int64_t SendFileRun(int socket, int file, int64_t& offset, int64_t length);

// sendfile(2) has no MSG_NOSIGNAL: writing to a socket whose peer has gone raises SIGPIPE on the
// calling thread, which would end the whole process. While the guard lives the signal is blocked
// on this thread; one that the sends raised is taken off the thread before the guard unblocks it.
class IDvSigpipeGuard
{
public:
    IDvSigpipeGuard();
    ~IDvSigpipeGuard();
    IDvSigpipeGuard(const IDvSigpipeGuard&) = delete;
    IDvSigpipeGuard& operator=(const IDvSigpipeGuard&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_saved;
    bool m_wasPending = false;
};

// The background transfer record: at most one file sent by a thread of its own on a socket taken
// over from the engine. The record owns the file and the socket from Start until Reap; the thread
// closes both as soon as it ends, so its client sees the end of the body at once.
//
// Start, WaitForEnd and Reap belong to the thread that serves requests (the listener thread, or
// the record's owner while no listener runs). Cancel and Remaining may be called from any thread.
class IDvTransferRecord
{
public:
    IDvTransferRecord() = default;
    // Reap: waits for a running transfer without a time limit.
    ~IDvTransferRecord();
    IDvTransferRecord(const IDvTransferRecord&) = delete;
    IDvTransferRecord& operator=(const IDvTransferRecord&) = delete;

    // Takes over file and socket and starts sending count bytes from offset. When no thread can
    // be started, both are closed at once and the result is false.
    bool Start(int file, int socket, int64_t offset, int64_t count);

    // True from Start until Reap, also after the thread has ended by itself.
    bool IsRecorded() const { return m_thread.joinable(); }

    // Waits until the thread has ended and then reaps it (true), or until watchSocket hangs up or
    // fails (false, the transfer stays recorded): a request waiting for the transfer on a
    // connection that the server has shut down, or that its client has reset, has nobody left to
    // answer. A watchSocket of -1 waits for the thread only. True at once when nothing is recorded.
    bool WaitForEnd(int watchSocket);

    // Waits for the thread without a time limit, then closes whatever the record still holds.
    void Reap();

    // Sets the remaining count to 0 and wakes a send that is blocked on a client who does not
    // read, so the thread ends after the run it is in; does not wait for it. Nothing happens when
    // no transfer runs.
    void Cancel();

    // Bytes still to send; 0 when nothing runs.
    int64_t Remaining() const { return m_remaining.load(std::memory_order_acquire); }

private:
    void TransferThread();
    void CloseSocket();

    std::thread m_thread;
    std::atomic<int64_t> m_remaining{0};
    // Written before the thread starts and after it was joined; in between only the thread uses
    // them (the socket under m_socketMutex, see below).
    int m_file = -1;
    int64_t m_offset = 0;
    // Readable once the thread has ended; -1 when none could be made (WaitForEnd then joins).
    int m_endFd = -1;

    // The thread closes the socket when it ends while Cancel may shut it down from another
    // thread: the mutex keeps Cancel from touching a descriptor number that was closed and
    // perhaps reused meanwhile.
    std::mutex m_socketMutex;
    int m_socket = -1;
};
