#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

// Codes the engine and the file service send to the user interface. The first argument of Send and
// Post is the code; the second its parameter.
inline constexpr intptr_t kServerNotifyState = 1000; // parameter: kServerStarted or kServerEnded
inline constexpr intptr_t kServerStarted = 10;       // sent: the listener is about to accept
inline constexpr intptr_t kServerEnded = 11;         // posted: the listener loop has ended
inline constexpr intptr_t PANEL_KEY_PRESSED = 10001;
inline constexpr intptr_t PANEL_GET_HOME_FOLDER = 10002; // parameter: IDvString_W* to fill
inline constexpr intptr_t PANEL_SHOW_FOLDER = 10003;     // parameter: const IDvString_W* folder path
// The clipboard of the user-interface thread (platform/clipboard.h). Send answers non-zero on
// success; 0 (no handler, or the server stopping) reads as an empty clipboard or a text not set.
inline constexpr intptr_t kClipboardGetText = 10101; // parameter: IDvString_W* to fill
inline constexpr intptr_t kClipboardSetText = 10102; // parameter: const IDvString_W* new text

// Delivers notifications from engine threads to the user-interface thread.
//
// Send runs the handler on the user-interface thread and waits for its result; Post queues it and
// returns at once. Both are safe from any thread. While sends are cancelled (the server is
// stopping), Send returns 0 at once, and a Send still waiting is answered 0 and its handler never
// runs: so a user-interface thread that waits for the listener thread can never deadlock with a
// Send the listener has in flight. A Send made on the user-interface thread itself runs directly.
class IDvNotifyTarget
{
public:
    IDvNotifyTarget();
    virtual ~IDvNotifyTarget();
    IDvNotifyTarget(const IDvNotifyTarget&) = delete;
    IDvNotifyTarget& operator=(const IDvNotifyTarget&) = delete;

    intptr_t Send(intptr_t code, intptr_t param);
    void Post(intptr_t code, intptr_t param);

    void CancelSends();
    void ResumeSends();

    // Runs every queued notification; called on the user-interface thread.
    void RunPending();

    // Makes the calling thread the user-interface thread (by default the constructing thread).
    void BindToCurrentThread();

protected:
    // Runs on the user-interface thread.
    virtual intptr_t Handle(intptr_t code, intptr_t param) = 0;
    // Asks the user-interface thread to call RunPending soon; called from any thread with the
    // queue lock not held.
    virtual void Wake() = 0;

private:
    struct Call
    {
        intptr_t code;
        intptr_t param;
        bool isSend;
        bool running = false;
        bool done = false;
        intptr_t result = 0;
    };

    bool OnUiThread() const;

    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::deque<Call*> m_queue;
    bool m_sendsCancelled = false;
    std::thread::id m_uiThread;
};
