// The score join's tasks on threads of a test's own, as the run's pool
// gives them.
#ifndef VELMORA_TESTING_JOIN_TASKS_TESTING_H_
#define VELMORA_TESTING_JOIN_TASKS_TESTING_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "maintenance/scores/score_join.h"
#include "services/runtime/failure.h"

// The tasks on `threads` threads side by side, as the run's pool gives
// them; the first failure raised again once all have ended.
inline ScoreJoinTasks threadTasks(std::size_t threads) {
  return [threads](std::size_t count,
                   const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::optional<Failure> failed;
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < std::min(threads, count); ++t) {
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < count; i = next++) {
          try {
            task(i);
          } catch (const Failure& failure) {
            std::lock_guard<std::mutex> hold(lock);
            failed = failed.value_or(failure);
          }
        }
      });
    }
    for (std::thread& thread : pool) {
      thread.join();
    }
    if (failed) {
      throw *failed;
    }
  };
}

#endif  // VELMORA_TESTING_JOIN_TASKS_TESTING_H_
