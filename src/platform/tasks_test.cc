#include "platform/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace {

TEST(TasksTest, AtLeastOneUsableCore) {
  EXPECT_GE(usableCores(), 1u);
}

// Every part runs exactly once, whatever the pool's size against the parts.
TEST(TasksTest, EveryPartRunsOnce) {
  for (std::size_t threads : {0u, 1u, 3u, 8u}) {
    TaskPool pool(threads);
    for (std::size_t n : {0u, 1u, 2u, 7u, 100u}) {
      SCOPED_TRACE(testing::Message()
                   << threads << " threads, " << n << " parts");
      std::vector<std::atomic<int>> runs(n);
      pool.run(n, [&](std::size_t i) { ++runs[i]; });
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(runs[i].load(), 1) << "part " << i;
      }
    }
  }
}

// A limit holds the pool's threads back, those it grew by too, the
// caller's own thread besides, until it is raised; every part still runs
// once, even with a limit of 0.
TEST(TasksTest, ALimitCapsThePoolThreadsAtOnce) {
  TaskPool pool(2);
  pool.grow(6);
  for (std::size_t limit : {0u, 2u, 6u}) {
    SCOPED_TRACE(testing::Message() << "limit " << limit);
    pool.limit(limit);
    std::atomic<std::size_t> now{0};
    std::atomic<std::size_t> most{0};
    std::atomic<int> done{0};
    pool.run(60, [&](std::size_t) {
      std::size_t at = ++now;
      std::size_t seen = most.load();
      while (at > seen && !most.compare_exchange_weak(seen, at)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --now;
      ++done;
    });
    EXPECT_EQ(done.load(), 60);
    EXPECT_LE(most.load(), limit + 1);
  }
}

// A part out of memory fails the job only once every part is done, so no
// part is left running on memory the caller frees.
TEST(TasksTest, APartOutOfMemoryFailsTheJobAfterTheOthers) {
  TaskPool pool(3);
  std::atomic<int> done{0};
  EXPECT_THROW(pool.run(20,
                        [&](std::size_t i) {
                          if (i == 4) {
                            throw std::bad_alloc();
                          }
                          ++done;
                        }),
               std::bad_alloc);
  EXPECT_EQ(done.load(), 19);
  // The pool still serves.
  std::atomic<int> again{0};
  pool.run(5, [&](std::size_t) { ++again; });
  EXPECT_EQ(again.load(), 5);
}

TEST(TasksTest, ATaskRunsOnItsOwnThreadUntilJoined) {
  TaskThread task;
  EXPECT_FALSE(task.joinable());
  std::atomic<bool> ran{false};
  ASSERT_TRUE(task.start([&] { ran = true; }));
  EXPECT_TRUE(task.joinable());
  task.join();
  EXPECT_TRUE(ran.load());
  EXPECT_FALSE(task.joinable());
  // Started again once joined; moved, it is still waited for.
  std::atomic<int> count{0};
  ASSERT_TRUE(task.start([&] { ++count; }));
  TaskThread moved = std::move(task);
  EXPECT_FALSE(task.joinable());  // NOLINT: a moved-from task is empty
  moved.join();
  EXPECT_EQ(count.load(), 1);
}

TEST(TasksTest, DestroyingATaskWaitsForIt) {
  std::atomic<bool> ended{false};
  {
    TaskThread task;
    ASSERT_TRUE(task.start([&] { ended = true; }));
  }
  EXPECT_TRUE(ended.load());
}

}  // namespace
