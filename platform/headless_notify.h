#pragma once

#include <cstdint>
#include <functional>

#include "platform/notify_target.h"

// Notify target for a program without a window system: its user-interface thread is the main
// thread's dispatch loop, which polls WakeFd() and calls RunPending when it becomes readable.
class IDvHeadlessNotifyTarget : public IDvNotifyTarget
{
public:
    using Handler = std::function<intptr_t(intptr_t code, intptr_t param)>;

    explicit IDvHeadlessNotifyTarget(Handler handler);
    ~IDvHeadlessNotifyTarget() override;

    // Readable while notifications wait; RunPendingFromLoop empties it.
    int WakeFd() const { return m_wakeFd; }
    void RunPendingFromLoop();

protected:
    intptr_t Handle(intptr_t code, intptr_t param) override;
    void Wake() override;

private:
    Handler m_handler;
    int m_wakeFd = -1;
};
