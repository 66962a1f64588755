// Threads for the run's pipeline: the cores the process may use, a task on a
// thread of its own, and a pool of workers that share a job's parts. Nothing
// above this layer starts a thread itself.
#ifndef VELMORA_PLATFORM_TASKS_H_
#define VELMORA_PLATFORM_TASKS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

/// The cores this process may run on (its affinity), not those of the
/// machine: a run pinned to one core gains nothing from threads. At least 1.
std::size_t usableCores();

/// The address space a thread started here reserves for its stack.
std::uint64_t threadStackBytes();

/// One task on a thread of its own. Destroying it waits for the task.
class TaskThread {
 public:
  TaskThread();
  TaskThread(TaskThread&&) noexcept;
  TaskThread& operator=(TaskThread&&) noexcept;
  ~TaskThread();

  /// Starts `work`; false when the system gives no thread (a limit on
  /// processes or threads), and the caller then does the work itself, so
  /// such a limit slows a run down instead of ending it.
  /// REQUIRES: !joinable().
  bool start(std::function<void()> work);
  /// True from a start that succeeded until the join.
  bool joinable() const;
  /// Waits for the task to end.
  void join();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Threads started once, before a run's large reads (starting a thread waits
/// for the address space, which the page faults of those reads hold). Any
/// thread may hand it a job, and does its own share of it.
class TaskPool {
 public:
  /// As many threads as the system gives, up to `threads` (0: none, and
  /// every job runs on the caller's thread).
  explicit TaskPool(std::size_t threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();

  /// Runs `work(0)` to `work(n - 1)` side by side, on the pool and the
  /// caller's thread; returns when all are done. A part that ran out of
  /// memory makes it throw std::bad_alloc once all are done.
  void run(std::size_t n, const std::function<void(std::size_t)>& work);

  /// Starts more threads, as the constructor does, up to `threads` in all:
  /// for the phases where the run's other threads rest.
  void grow(std::size_t threads);

  /// From now on at most `threads` of the pool's threads take parts at once,
  /// the callers' own besides: a pool grown for the phases where the run's
  /// other threads rest leaves them their cores meanwhile. All of them at
  /// first.
  void limit(std::size_t threads);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

#endif  // VELMORA_PLATFORM_TASKS_H_
