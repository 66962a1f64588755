// Threads for the run's pipeline: the cores the process may use, and one
// pool whose workers share the parts of every job and which keeps the
// threads of the tasks that wait beside the caller. Nothing above this layer
// starts a thread itself; what a part or a task raises reaches the thread
// that waits for it.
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

class TaskPool;

/// Work started beside the caller by a TaskPool: a task on a thread the
/// pool keeps, or parts on the pool's workers. Destroying it waits for the
/// work and drops what it raised.
class TaskThread {
 public:
  TaskThread();
  TaskThread(TaskThread&&) noexcept;
  TaskThread& operator=(TaskThread&&) noexcept;
  ~TaskThread();

  /// True from a start until the join.
  bool joinable() const;
  /// Whether the work has ended, so that a join would not wait.
  /// REQUIRES: joinable().
  bool done() const;
  /// Waits for the work to end (parts no worker took yet are done on this
  /// thread), and raises again here what the task, or the first part to
  /// fail, raised. REQUIRES: joinable().
  void join();

  /// What started work stands on; the platform's own.
  struct Runner;

 private:
  friend class TaskPool;
  explicit TaskThread(Runner* runner);
  void wait() noexcept;

  Runner* runner_ = nullptr;
};

/// Threads started once, before a run's large reads (starting a thread waits
/// for the address space, which the page faults of those reads hold). Any
/// thread may hand it a job, a part of one included.
class TaskPool {
 public:
  /// As many workers as the system gives, up to `threads` (0: none, and
  /// every job runs on the thread that gives it).
  explicit TaskPool(std::size_t threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  /// REQUIRES: every TaskThread it started is joined or destroyed.
  ~TaskPool();

  /// Runs `work(0)` to `work(n - 1)` side by side, on the workers and the
  /// caller's thread; returns when all are done. When parts raise, it
  /// raises what the first of them raised, once all are done, so that no
  /// part is left using what the caller frees. Parts are taken in order: a
  /// part may wait for one before it.
  void run(std::size_t n, const std::function<void(std::size_t)>& work);

  /// Starts `work(0)` to `work(n - 1)` beside the caller on the workers,
  /// taken in order, after the parts of the jobs given before; the join
  /// does those still untaken and raises what the first to fail raised.
  /// Without workers they run here and now.
  TaskThread start(std::size_t n, std::function<void(std::size_t)> work);

  /// Starts `work`, which waits on the system or on the run (a writer, a
  /// syncer), on a thread the pool keeps for such tasks apart from its
  /// workers, and takes again for the next task once this one is joined.
  /// Not joinable when the system gives no thread (a limit on processes or
  /// threads): the caller then does the work itself, so such a limit slows
  /// a run down instead of ending it.
  TaskThread start(std::function<void()> work);

  /// The workers.
  std::size_t size() const;

 private:
  friend class TaskThread;
  struct State;
  std::unique_ptr<State> state_;
};

#endif  // VELMORA_PLATFORM_TASKS_H_
