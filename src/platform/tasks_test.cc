#include "platform/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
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
