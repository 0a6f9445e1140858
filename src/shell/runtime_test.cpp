// Runtime and channel: work never starves, closing is observable, limits give up.
#include "shell/runtime.h"

#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "shell/channel.h"

using namespace std::chrono_literals;

TEST(Runtime, TasksWaitingOnBlockingWorkNeverStarveEachOther)
{
    // Each task waits for a blocking job that only finishes once every job has started: a fixed
    // pool smaller than the count would hang here.
    constexpr int COUNT = 48;
    quill::rt::Runtime runtime("test");
    std::latch all_started(COUNT);
    std::atomic<int> finished { 0 };
    for (int i = 0; i < COUNT; ++i) {
        runtime.spawn([&] {
            // The worker thread blocks in the future's get while its job waits on the latch. At
            // the peak 48 workers and 48 blocking threads exist together, since no job can return
            // before the last one has counted down.
            int value = runtime.run_blocking([&] {
                all_started.count_down();
                all_started.wait();
                return 7;
            });
            if (value == 7)
                ++finished;
        });
    }
    // spawn returns no future, so the test polls, for about 10 seconds at most (1000 rounds of 10
    // ms).
    for (int spins = 0; finished.load() < COUNT && spins < 1000; ++spins)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(finished.load(), COUNT);
}

TEST(Runtime, RunBlockingRethrowsAndSpawnSurvivesExceptions)
{
    quill::rt::Runtime runtime("test");
    // The packaged task stores the exception in the future, and get rethrows it on this thread.
    EXPECT_THROW(runtime.run_blocking([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    std::atomic<bool> ran { false };
    // The pool catches this one around the job; an exception leaving a thread's function would end
    // the whole process.
    runtime.spawn([] { throw std::runtime_error("task failure is logged, not fatal"); });
    runtime.spawn([&] { ran = true; });
    for (int spins = 0; !ran.load() && spins < 500; ++spins)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ran.load());
}

TEST(Runtime, DestructionLetsQueuedWorkFinish)
{
    // Declared outside the block so that it outlives the runtime, whose destructor waits for tasks
    // that still write to it.
    std::atomic<int> done { 0 };
    {
        quill::rt::Runtime runtime("test");
        for (int i = 0; i < 10; ++i)
            runtime.spawn([&] {
                // The pause makes it likely that tasks are still unfinished when the destructor
                // starts.
                std::this_thread::sleep_for(5ms);
                ++done;
            });
    }
    EXPECT_EQ(done.load(), 10);
}

TEST(Runtime, WaitWithLimitGivesUpAndDropsTheLateResult)
{
    quill::rt::Runtime runtime("test");
    std::latch release(1);
    auto slow = runtime.spawn_blocking([&] {
        release.wait();
        return 1;
    });
    // The job cannot finish before the latch is released, so the limit always runs out here.
    EXPECT_FALSE(quill::rt::wait_with_limit(slow, 20ms).has_value());
    // Needed for the test to end: the runtime's destructor waits for the slow job too.
    release.count_down();
    auto fast = runtime.spawn_blocking([] { return 2; });
    EXPECT_EQ(quill::rt::wait_with_limit(fast, 5s), 2);
}

TEST(Channel, ClosingIsObservedAfterQueuedValuesDrain)
{
    quill::rt::Channel<int> channel;
    EXPECT_TRUE(channel.send(1));
    EXPECT_TRUE(channel.send(2));
    channel.close();
    EXPECT_FALSE(channel.send(3));
    EXPECT_EQ(channel.recv(), 1);
    EXPECT_EQ(channel.recv(), 2);
    // Only now, closed and drained, does the channel report its end; the two values queued before
    // close still came out in order.
    EXPECT_EQ(channel.recv(), std::nullopt);
    EXPECT_EQ(channel.recv_for(1ms), std::nullopt);
}

TEST(Channel, ReceiverWakesForValuesFromAnotherThreadAndTimesOutWhenIdle)
{
    quill::rt::Channel<std::string> channel;
    EXPECT_EQ(channel.recv_for(10ms), std::nullopt);
    // Declared after the channel, so the thread is joined before the channel is destroyed.
    std::jthread sender([&] {
        std::this_thread::sleep_for(10ms);
        channel.send("block");
    });
    EXPECT_EQ(channel.recv_for(5s), "block");
}
