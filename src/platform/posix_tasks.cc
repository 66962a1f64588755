#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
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

struct TaskThread::State {
  std::thread thread;
};

TaskThread::TaskThread() = default;
TaskThread::TaskThread(TaskThread&&) noexcept = default;
TaskThread& TaskThread::operator=(TaskThread&& other) noexcept {
  if (this != &other) {
    if (joinable()) {
      join();
    }
    state_ = std::move(other.state_);
  }
  return *this;
}
TaskThread::~TaskThread() {
  if (joinable()) {
    join();
  }
}

bool TaskThread::start(std::function<void()> work) {
  if (!state_) {
    state_ = std::make_unique<State>();
  }
  try {
    state_->thread = std::thread(std::move(work));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool TaskThread::joinable() const {
  return state_ && state_->thread.joinable();
}

void TaskThread::join() {
  state_->thread.join();
}

struct TaskPool::State {
  struct Job {
    std::size_t n = 0;
    const std::function<void(std::size_t)>* work = nullptr;
    std::size_t next = 0;  ///< the next part to take
    std::size_t done = 0;
    bool outOfMemory = false;
  };

  // Takes the next part of `job` and does it; the job is touched only with
  // the lock held, and never after its last part is counted done.
  void doOne(Job& job, std::unique_lock<std::mutex>& lock) {
    std::size_t i = job.next++;
    if (job.next == job.n) {
      jobs.erase(std::remove(jobs.begin(), jobs.end(), &job), jobs.end());
    }
    lock.unlock();
    bool failed = false;
    try {
      (*job.work)(i);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    lock.lock();
    job.outOfMemory = job.outOfMemory || failed;
    if (++job.done == job.n) {
      changed.notify_all();
    }
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(
          lock, [this] { return stopping || (!jobs.empty() && busy < limit); });
      if (stopping) {
        return;
      }
      ++busy;
      doOne(*jobs.front(), lock);
      --busy;
      if (limit < threads.size()) {
        changed.notify_all();  // a thread held back by the limit may go on
      }
    }
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Job*> jobs;  ///< with parts still to take
  bool stopping = false;
  std::size_t busy = 0;  ///< pool threads doing a part
  std::size_t limit = ~std::size_t{0};
  std::vector<std::thread> threads;
};

TaskPool::TaskPool(std::size_t threads) : state_(std::make_unique<State>()) {
  grow(threads);
}

void TaskPool::grow(std::size_t threads) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  while (state_->threads.size() < threads) {
    try {
      state_->threads.emplace_back([state = state_.get()] { state->serve(); });
    } catch (const std::system_error&) {
      break;  // fewer threads: the callers' own do more of the parts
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
}

void TaskPool::limit(std::size_t threads) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->limit = threads;
  }
  state_->changed.notify_all();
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
  while (job.done < n) {
    if (job.next < n) {
      state_->doOne(job, lock);
    } else {
      state_->changed.wait(lock);
    }
  }
  lock.unlock();
  if (job.outOfMemory) {
    throw std::bad_alloc();
  }
}
