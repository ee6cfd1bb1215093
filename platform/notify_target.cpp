/*
 * Carries notifications from any thread to the user-interface thread, where RunPending passes each
 * to Handle. A Send from another thread queues a Call on its own stack and sleeps on m_answered
 * until RunPending marks it done or CancelSends releases it. A Post queues a heap Call that
 * RunPending or the destructor deletes. Queue and flags are touched only under m_mutex, and Handle
 * runs with the lock released.
 */
#include "platform/notify_target.h"

#include <algorithm>

IDvNotifyTarget::IDvNotifyTarget() : m_uiThread(std::this_thread::get_id()) {}

IDvNotifyTarget::~IDvNotifyTarget()
{
    // Posted calls are heap-owned and deleted here; queued sends live on their callers' stacks.
    CancelSends();
    std::lock_guard lock(m_mutex);
    for (Call* call : m_queue)
    {
        if (!call->isSend)
            delete call;
    }
    m_queue.clear();
}

void IDvNotifyTarget::BindToCurrentThread()
{
    std::lock_guard lock(m_mutex);
    m_uiThread = std::this_thread::get_id();
}

bool IDvNotifyTarget::OnUiThread() const
{
    return std::this_thread::get_id() == m_uiThread;
}

intptr_t IDvNotifyTarget::Send(intptr_t code, intptr_t param)
{
    Call call{code, param, true};
    {
        std::lock_guard lock(m_mutex);
        if (m_sendsCancelled)
            return 0;
        // Only calls from other threads are queued; on the user-interface thread the handler runs
        // below, outside the lock, so Handle may itself Send or Post.
        if (!OnUiThread())
            m_queue.push_back(&call);
    }
    if (OnUiThread())
        return Handle(code, param);

    Wake();
    std::unique_lock lock(m_mutex);
    // A call RunPending already took (running) is waited for even after cancelling, because its
    // handler is still using call and param.
    m_answered.wait(lock, [&] { return call.done || (m_sendsCancelled && !call.running); });
    if (!call.done)
    {
        // Cancelled before the user-interface thread took it: it must never run now, since its
        // parameter may point into the caller's stack.
        m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), &call), m_queue.end());
        return 0;
    }
    return call.result;
}

void IDvNotifyTarget::Post(intptr_t code, intptr_t param)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(new Call{code, param, false});
    }
    Wake();
}

void IDvNotifyTarget::CancelSends()
{
    std::lock_guard lock(m_mutex);
    m_sendsCancelled = true;
    m_answered.notify_all();
}

void IDvNotifyTarget::ResumeSends()
{
    std::lock_guard lock(m_mutex);
    m_sendsCancelled = false;
}

void IDvNotifyTarget::RunPending()
{
    for (;;)
    {
        Call* call = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return;
            call = m_queue.front();
            m_queue.pop_front();
            call->running = true;
        }
        const intptr_t result = Handle(call->code, call->param);
        if (!call->isSend)
        {
            delete call;
            continue;
        }
        // Marked under the lock, so a cancelled Send keeps waiting for this result instead of
        // returning while its Call is still in use.
        std::lock_guard lock(m_mutex);
        call->result = result;
        call->done = true;
        m_answered.notify_all();
    }
}
