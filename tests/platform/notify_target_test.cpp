/*
 * Tests a notify target that hands a code and a param to one handler. Send waits until the loop
 * thread has run the handler and returns its result, but runs the handler directly when called on
 * the user-interface thread. Post only queues the call and makes WakeFd readable until
 * RunPendingFromLoop drains the queue. CancelSends answers a waiting send, and every later send,
 * with zero until ResumeSends is called.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>

#include "platform/headless_notify.h"
#include "support/notify_loop.h"

using pelmtest::NotifyLoop;

// NotifyLoop runs the target's loop on a thread of its own, so the handler's thread id must equal
// loop.thread's id and not the test thread's; 1000 + 10 gives 1010.
TEST(NotifyTarget, SendRunsOnTheLoopThreadAndReturnsItsResult)
{
    std::thread::id handledOn;
    IDvHeadlessNotifyTarget target(
        [&](intptr_t code, intptr_t param)
        {
            handledOn = std::this_thread::get_id();
            return code + param;
        });
    NotifyLoop loop(target);
    EXPECT_EQ(target.Send(1000, 10), 1010);
    EXPECT_EQ(handledOn, loop.thread.get_id());
}

TEST(NotifyTarget, SendOnTheUiThreadRunsDirectly)
{
    // No loop runs in this test, so this Send can only return if the handler runs inline on the
    // calling thread.
    IDvHeadlessNotifyTarget target([](intptr_t code, intptr_t) { return code; });
    EXPECT_EQ(target.Send(7, 0), 7);
}

TEST(NotifyTarget, PostIsQueuedUntilTheLoopRuns)
{
    int seen = 0;
    IDvHeadlessNotifyTarget target(
        [&](intptr_t, intptr_t param)
        {
            seen = static_cast<int>(param);
            return 0;
        });
    target.Post(1000, 11);
    EXPECT_EQ(seen, 0);
    // A poll with a zero timeout shows that Post has already made WakeFd readable while the
    // handler has still not run.
    pollfd fd{target.WakeFd(), POLLIN, 0};
    ASSERT_EQ(poll(&fd, 1, 0), 1);
    target.RunPendingFromLoop();
    EXPECT_EQ(seen, 11);
}

TEST(NotifyTarget, CancelAnswersAWaitingSendWithZeroAndItsHandlerNeverRuns)
{
    // The user-interface thread is this test's thread, and it never runs the loop: exactly the
    // situation of a window thread that waits for the listener thread while the listener sends.
    std::atomic<int> handled{0};
    IDvHeadlessNotifyTarget target(
        [&](intptr_t, intptr_t)
        {
            ++handled;
            return 1;
        });
    std::atomic<intptr_t> result{-1};
    std::thread sender([&] { result = target.Send(10002, 0); });
    // Wait until the send is queued.
    pollfd fd{target.WakeFd(), POLLIN, 0};
    // Waits up to ten seconds for the queued send to signal WakeFd, so CancelSends lands while the
    // sender is blocked rather than before it has queued.
    ASSERT_EQ(poll(&fd, 1, 10000), 1);
    target.CancelSends();
    sender.join();
    EXPECT_EQ(result, 0);
    // Draining the queue after the cancel shows that the cancelled request was dropped, not merely
    // answered early.
    target.RunPendingFromLoop();
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(target.Send(1, 1), 0) << "sends stay cancelled";
    target.ResumeSends();
    EXPECT_EQ(target.Send(1, 1), 1);
}
