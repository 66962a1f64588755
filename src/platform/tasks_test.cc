#include "platform/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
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

// What a part raises reaches the caller once every part is done, so no
// part is left running on what the caller frees, whichever thread the part
// ran on, the caller's own included; the first to fail is the one raised.
TEST(TasksTest, APartsFailureReachesTheCallerAfterTheOthers) {
  struct Case {
    std::size_t threads;
    std::size_t failing;  ///< the first part that raises
  };
  const Case kCases[] = {{0, 0}, {0, 7}, {3, 0}, {3, 4}, {3, 19}, {8, 11}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.threads << " threads, part " << c.failing);
    TaskPool pool(c.threads);
    std::atomic<int> done{0};
    std::atomic<bool> failedYet{false};
    try {
      pool.run(20, [&](std::size_t i) {
        if (i == c.failing || (i > c.failing && i % 3 == 0)) {
          // Later failures raise something else; only the first counts.
          bool first = !failedYet.exchange(true);
          if (first) {
            throw std::bad_alloc();
          }
          throw std::runtime_error("later");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++done;
      });
      ADD_FAILURE() << "nothing raised";
    } catch (const std::bad_alloc&) {
    } catch (const std::runtime_error&) {
      // Parts run side by side: a later part may fail first.
      EXPECT_GT(c.threads, 0u);
    }
    int failing = 0;
    for (std::size_t i = 0; i < 20; ++i) {
      failing += (i == c.failing || (i > c.failing && i % 3 == 0)) ? 1 : 0;
    }
    EXPECT_EQ(done.load(), 20 - failing);
    // The pool still serves.
    std::atomic<int> again{0};
    pool.run(5, [&](std::size_t) { ++again; });
    EXPECT_EQ(again.load(), 5);
  }
}

// A part on the caller's thread that raises: the parts on the pool's
// threads, still running, keep using the job on the caller's stack until
// they are done, and the caller waits for them.
TEST(TasksTest, ACallersFailingPartWaitsForThePoolsParts) {
  TaskPool pool(2);
  const auto caller = std::this_thread::get_id();
  std::atomic<int> callerParts{0};
  std::atomic<int> poolParts{0};
  std::atomic<int> running{0};
  EXPECT_THROW(
      pool.run(3,
               [&](std::size_t) {
                 if (std::this_thread::get_id() == caller) {
                   ++callerParts;
                   throw std::runtime_error("caller's part");
                 }
                 ++running;
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                 ++poolParts;
                 --running;
               }),
      std::runtime_error);
  EXPECT_EQ(running.load(), 0) << "a part still ran after the caller left";
  EXPECT_GE(callerParts.load(), 1);
  EXPECT_EQ(callerParts.load() + poolParts.load(), 3);
}

// A task runs beside the caller on a thread of the pool, which takes it
// again for the next task once joined; moved, it is still waited for.
TEST(TasksTest, ATaskRunsBesideTheCallerUntilJoined) {
  TaskPool pool(0);
  TaskThread task;
  EXPECT_FALSE(task.joinable());
  std::atomic<bool> ran{false};
  task = pool.start([&] { ran = true; });
  ASSERT_TRUE(task.joinable());
  task.join();
  EXPECT_TRUE(ran.load());
  EXPECT_FALSE(task.joinable());
  std::atomic<int> count{0};
  task = pool.start([&] { ++count; });
  ASSERT_TRUE(task.joinable());
  TaskThread moved = std::move(task);
  EXPECT_FALSE(task.joinable());  // NOLINT: a moved-from task is empty
  moved.join();
  EXPECT_EQ(count.load(), 1);
}

// Tasks at once each get a thread; their failures reach their own joins,
// and a task that raised leaves its thread ready for the next.
TEST(TasksTest, ATasksFailureReachesItsJoin) {
  TaskPool pool(1);
  std::atomic<bool> release{false};
  TaskThread failing = pool.start([&] {
    while (!release.load()) {
      std::this_thread::yield();
    }
    throw std::bad_alloc();
  });
  TaskThread fine = pool.start([&] { release = true; });
  ASSERT_TRUE(failing.joinable());
  ASSERT_TRUE(fine.joinable());
  EXPECT_NO_THROW(fine.join());
  EXPECT_THROW(failing.join(), std::bad_alloc);
  std::atomic<bool> ran{false};
  TaskThread again = pool.start([&] { ran = true; });
  EXPECT_NO_THROW(again.join());
  EXPECT_TRUE(ran.load());
}

// Parts started beside the caller run on the pool's threads while the
// caller goes on, each once, and the join raises the first failure after
// all are done; a pool without threads runs them at the start.
TEST(TasksTest, PartsStartedBesideTheCallerReachTheJoin) {
  for (std::size_t threads : {0u, 1u, 4u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    TaskPool pool(threads);
    std::vector<std::atomic<int>> runs(30);
    TaskThread parts =
        pool.start(runs.size(), [&](std::size_t i) { ++runs[i]; });
    ASSERT_TRUE(parts.joinable());
    parts.join();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].load(), 1) << "part " << i;
    }
    std::atomic<int> done{0};
    TaskThread failing = pool.start(10, [&](std::size_t i) {
      if (i == 3) {
        throw std::bad_alloc();
      }
      ++done;
    });
    EXPECT_THROW(failing.join(), std::bad_alloc);
    EXPECT_EQ(done.load(), 9);
  }
}

// A join does the parts no worker took yet: here the only worker waits in
// a part of the job before for what a part of this one does, and a join
// that only waited would wait for good. A part may give a job of its own.
TEST(TasksTest, AJoinDoesThePartsNoWorkerTook) {
  TaskPool pool(1);
  std::atomic<bool> taken{false};
  std::atomic<bool> released{false};
  TaskThread waiting = pool.start(1, [&](std::size_t) {
    taken = true;
    while (!released.load()) {
      std::this_thread::yield();
    }
  });
  while (!taken.load()) {
    std::this_thread::yield();
  }
  std::atomic<int> inner{0};
  TaskThread releasing = pool.start(2, [&](std::size_t i) {
    if (i == 1) {
      pool.run(4, [&](std::size_t) { ++inner; });
      released = true;
    }
  });
  releasing.join();
  EXPECT_EQ(inner.load(), 4);
  waiting.join();
  EXPECT_FALSE(waiting.joinable());
}

// Done tells a job or a task that has ended from one still running.
TEST(TasksTest, DoneOnceTheWorkHasEnded) {
  for (std::size_t threads : {0u, 2u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    TaskPool pool(threads);
    std::atomic<bool> released{false};
    auto hold = [&] {
      while (!released.load()) {
        std::this_thread::yield();
      }
    };
    TaskThread task = pool.start(hold);
    ASSERT_TRUE(task.joinable());
    TaskThread parts;
    if (threads > 0) {
      parts = pool.start(3, [&](std::size_t) { hold(); });
      EXPECT_FALSE(parts.done());
    }
    EXPECT_FALSE(task.done());
    released = true;
    task.join();
    TaskThread ended = pool.start(2, [](std::size_t) {});
    while (!ended.done()) {
      std::this_thread::yield();
    }
    ended.join();
    if (parts.joinable()) {
      parts.join();
    }
  }
}

TEST(TasksTest, DestroyingATaskWaitsForItAndDropsItsFailure) {
  TaskPool pool(0);
  std::atomic<bool> ended{false};
  {
    TaskThread task = pool.start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ended = true;
      throw std::bad_alloc();
    });
    ASSERT_TRUE(task.joinable());
  }
  EXPECT_TRUE(ended.load());
}

}  // namespace
