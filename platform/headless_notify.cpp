/*
 * Bridges notifications to a headless main loop through a nonblocking eventfd. Wake adds one to
 * its counter, and RunPendingFromLoop reads the counter back to zero before running what waits.
 */
#include "platform/headless_notify.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <new>

IDvHeadlessNotifyTarget::IDvHeadlessNotifyTarget(Handler handler) : m_handler(std::move(handler))
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        throw std::bad_alloc();
}

IDvHeadlessNotifyTarget::~IDvHeadlessNotifyTarget()
{
    CancelSends();
    close(m_wakeFd);
}

void IDvHeadlessNotifyTarget::RunPendingFromLoop()
{
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(m_wakeFd, &count, sizeof count);
    RunPending();
}

intptr_t IDvHeadlessNotifyTarget::Handle(intptr_t code, intptr_t param)
{
    return m_handler ? m_handler(code, param) : 0;
}

void IDvHeadlessNotifyTarget::Wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
}
