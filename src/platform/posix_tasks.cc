#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tasks.h"

std::size_t usableCores() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    return std::max<std::size_t>(1,
                                 static_cast<std::size_t>(CPU_COUNT(&cores)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::uint64_t threadStackBytes() {
  pthread_attr_t attributes;
  std::size_t size = 0;
  if (pthread_getattr_default_np(&attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  // glibc's own default where none can be learned.
  return size != 0 ? size : std::uint64_t{8} << 20;
}

struct TaskPool::State {
  struct Job {
    std::size_t n = 0;
    const std::function<void(std::size_t)>* work = nullptr;
    std::size_t next = 0;  ///< the next part to take
    std::size_t done = 0;
    std::exception_ptr failure;  ///< what the first part to fail raised
  };

  // Takes the next part of `job` and does it; the job is touched only with
  // the lock held, and never after its last part is counted done.
  void doOne(Job& job, std::unique_lock<std::mutex>& lock) {
    std::size_t i = job.next++;
    if (job.next == job.n) {
      jobs.erase(std::remove(jobs.begin(), jobs.end(), &job), jobs.end());
    }
    lock.unlock();
    std::exception_ptr raised;
    try {
      (*job.work)(i);
    } catch (...) {
      raised = std::current_exception();
    }
    lock.lock();
    if (raised && !job.failure) {
      job.failure = std::move(raised);
    }
    if (++job.done == job.n) {
      finished.notify_all();
    }
  }

  // Waits for every part of `job`, doing those no worker took yet.
  void finish(Job& job, std::unique_lock<std::mutex>& lock) {
    while (job.next < job.n) {
      doOne(job, lock);
    }
    finished.wait(lock, [&job] { return job.done == job.n; });
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stopping || !jobs.empty(); });
      if (stopping) {
        return;
      }
      doOne(*jobs.front(), lock);
    }
  }

  mutable std::mutex mutex;
  std::condition_variable changed;  ///< for the workers
  /// For those that wait for a job's end: no worker wakes for it.
  std::condition_variable finished;
  std::vector<Job*> jobs;  ///< with parts still to take, oldest first
  bool stopping = false;
  std::vector<std::thread> threads;
  /// The threads for tasks beside the callers, kept for the pool's life.
  std::vector<std::unique_ptr<TaskThread::Runner>> runners;
};

// What a TaskThread stands for. A task's runner is a thread the pool keeps:
// it runs one task at a time, keeps what the task raised for the join, and
// waits for the next. A job's runner holds parts given to the workers; it
// has no thread, and its TaskThread owns it.
struct TaskThread::Runner {
  void serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stopping || work != nullptr; });
      if (work == nullptr) {
        return;
      }
      std::function<void()> task = std::move(work);
      work = nullptr;
      lock.unlock();
      std::exception_ptr raised;
      try {
        task();
      } catch (...) {
        raised = std::current_exception();
      }
      task = nullptr;  // what it holds goes before the join returns
      lock.lock();
      failure = std::move(raised);
      running = false;
      changed.notify_all();
    }
  }

  bool done() {
    if (pool != nullptr) {
      std::lock_guard<std::mutex> lock(pool->mutex);
      return job.done == job.n;
    }
    std::lock_guard<std::mutex> lock(mutex);
    return !running;
  }

  // Waits for what `runner` stands for, lets it go, and gives what the
  // task or the first part to fail raised.
  static std::exception_ptr finish(Runner* runner) {
    if (runner->pool != nullptr) {
      std::unique_ptr<Runner> owned(runner);
      std::unique_lock<std::mutex> lock(runner->pool->mutex);
      runner->pool->finish(runner->job, lock);
      return runner->job.failure;
    }
    std::unique_lock<std::mutex> lock(runner->mutex);
    runner->changed.wait(lock, [runner] { return !runner->running; });
    runner->held = false;
    return std::exchange(runner->failure, nullptr);
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> work;  ///< the task given and not yet begun
  std::exception_ptr failure;  ///< what the last task raised
  bool running = false;        ///< a task is given and has not ended
  bool held = false;           ///< a TaskThread stands for it
  bool stopping = false;
  std::thread thread;

  /// For a job's runner: the pool whose workers take its parts.
  TaskPool::State* pool = nullptr;
  TaskPool::State::Job job;
  std::function<void(std::size_t)> parts;
};

TaskThread::TaskThread() = default;
TaskThread::TaskThread(Runner* runner) : runner_(runner) {}
TaskThread::TaskThread(TaskThread&& other) noexcept
    : runner_(std::exchange(other.runner_, nullptr)) {}
TaskThread& TaskThread::operator=(TaskThread&& other) noexcept {
  if (this != &other) {
    wait();
    runner_ = std::exchange(other.runner_, nullptr);
  }
  return *this;
}
TaskThread::~TaskThread() {
  wait();
}

bool TaskThread::joinable() const {
  return runner_ != nullptr;
}

bool TaskThread::done() const {
  return runner_->done();
}

void TaskThread::join() {
  if (std::exception_ptr raised =
          Runner::finish(std::exchange(runner_, nullptr))) {
    std::rethrow_exception(raised);
  }
}

void TaskThread::wait() noexcept {
  if (runner_ != nullptr) {
    Runner::finish(std::exchange(runner_, nullptr));
  }
}

TaskPool::TaskPool(std::size_t threads) : state_(std::make_unique<State>()) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  while (state_->threads.size() < threads) {
    try {
      state_->threads.emplace_back([state = state_.get()] { state->serve(); });
    } catch (const std::system_error&) {
      break;  // fewer workers: the callers' own threads do more of the parts
    }
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  for (std::thread& thread : state_->threads) {
    thread.join();
  }
  for (const std::unique_ptr<TaskThread::Runner>& runner : state_->runners) {
    {
      std::lock_guard<std::mutex> lock(runner->mutex);
      runner->stopping = true;
    }
    runner->changed.notify_all();
    runner->thread.join();
  }
}

std::size_t TaskPool::size() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->threads.size();
}

void TaskPool::run(std::size_t n,
                   const std::function<void(std::size_t)>& work) {
  State::Job job;
  job.n = n;
  job.work = &work;
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (n > 1 && !state_->threads.empty()) {
    state_->jobs.push_back(&job);
    state_->changed.notify_all();
  }
  state_->finish(job, lock);
  lock.unlock();
  if (job.failure) {
    std::rethrow_exception(job.failure);
  }
}

TaskThread TaskPool::start(std::size_t n,
                           std::function<void(std::size_t)> work) {
  auto runner = std::make_unique<TaskThread::Runner>();
  runner->pool = state_.get();
  runner->parts = std::move(work);
  State::Job& job = runner->job;
  job.n = n;
  job.work = &runner->parts;
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (state_->threads.empty()) {
    while (job.next < n) {
      state_->doOne(job, lock);
    }
  } else if (n > 0) {
    state_->jobs.push_back(&job);
    state_->changed.notify_all();
  }
  return TaskThread(runner.release());
}

TaskThread TaskPool::start(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  TaskThread::Runner* free = nullptr;
  for (const std::unique_ptr<TaskThread::Runner>& runner : state_->runners) {
    std::lock_guard<std::mutex> held(runner->mutex);
    if (!runner->held) {
      free = runner.get();
      break;
    }
  }
  if (free == nullptr) {
    auto runner = std::make_unique<TaskThread::Runner>();
    try {
      runner->thread = std::thread([r = runner.get()] { r->serve(); });
    } catch (const std::system_error&) {
      return TaskThread();
    }
    free = runner.get();
    state_->runners.push_back(std::move(runner));
  }
  {
    std::lock_guard<std::mutex> given(free->mutex);
    free->held = true;
    free->running = true;
    free->work = std::move(work);
  }
  free->changed.notify_all();
  return TaskThread(free);
}
