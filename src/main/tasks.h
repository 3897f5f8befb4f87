// The task runtime: worker threads for background tasks, a separate pool for
// blocking calls (the keychain, file steps of downloads), timers and
// abortable task handles.
//
// A task that waits (on the network, a timer or a blocking call) does so on
// its own worker thread; the pools grow when every thread is busy, so a long
// wait never holds up another task.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace corvalen {

// A background task as its owner sees it. Aborting asks the task to stop at
// its next wait; the task sends nothing after it noticed the abort.
class TaskHandle {
 public:
  void abort();
  bool aborted() const { return aborted_.load(); }
  bool finished() const { return finished_.load(); }

  // Waits for `duration` or until the task is aborted; answers false when
  // aborted.
  bool sleep_for(std::chrono::milliseconds duration);
  // Runs `job` unless the task was aborted, atomically with `abort`: once
  // `abort` has returned, no job runs any more. Answers whether it ran.
  bool run_unless_aborted(const std::function<void()>& job);

  // Waits until the task has finished (tests and shutdown only).
  void join();

  // The handle of the task running on this thread, or nullptr.
  static TaskHandle* current();

 private:
  friend class TaskRuntime;
  void mark_finished();
  std::atomic<bool> aborted_{false};
  std::atomic<bool> finished_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

// A pool of threads that grows while all are busy and keeps a few idle ones.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t keep_idle);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);

 private:
  // Shared with the threads, so that a thread still busy when the pool goes
  // away finishes its job safely.
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    std::size_t idle = 0;
    std::size_t keep_idle = 0;
    bool stopping = false;
  };
  static void run(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

class TaskRuntime {
 public:
  TaskRuntime();
  ~TaskRuntime();

  // Starts `body` as one task on a worker thread.
  std::shared_ptr<TaskHandle> spawn(std::function<void(TaskHandle&)> body);

  // Runs `call` on the pool for blocking calls and waits for it. Answers
  // nothing when the call failed (threw), as a failed blocking task.
  template <typename F>
  auto blocking(F&& call) -> std::optional<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<std::optional<R>>>();
    auto future = promise->get_future();
    blocking_pool_.post([promise, call = std::forward<F>(call)]() mutable {
      try {
        promise->set_value(std::optional<R>(call()));
      } catch (...) {
        promise->set_value(std::nullopt);
      }
    });
    return future.get();
  }

  // Runs `job` on a thread of its own (a whole-file write while its task
  // waits) and waits for it; answers false when it failed.
  bool on_own_thread(std::function<void()> job);

 private:
  ThreadPool workers_;
  ThreadPool blocking_pool_;
};

}  // namespace corvalen
