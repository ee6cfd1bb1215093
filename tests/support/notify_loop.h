#pragma once

#include <poll.h>

#include <atomic>
#include <thread>

#include "platform/headless_notify.h"

namespace pelmtest
{
// Runs the dispatch loop of a headless notify target on a thread of its own, which becomes the
// target's user-interface thread, until destroyed.
struct NotifyLoop
{
    explicit NotifyLoop(IDvHeadlessNotifyTarget& target) : target(target)
    {
        thread = std::thread(
            [this]
            {
                this->target.BindToCurrentThread();
                bound = true;
                while (!stop)
                {
                    pollfd fd{this->target.WakeFd(), POLLIN, 0};
                    if (poll(&fd, 1, 20) > 0)
                        this->target.RunPendingFromLoop();
                }
            });
        while (!bound)
            std::this_thread::yield();
    }
    ~NotifyLoop()
    {
        stop = true;
        thread.join();
    }
    NotifyLoop(const NotifyLoop&) = delete;
    NotifyLoop& operator=(const NotifyLoop&) = delete;

    IDvHeadlessNotifyTarget& target;
    std::atomic<bool> bound{false};
    std::atomic<bool> stop{false};
    std::thread thread;
};
} // namespace pelmtest
