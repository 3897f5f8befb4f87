/*
 * Implements task handles and the growing thread pools behind TaskRuntime. Each handle guards its
 * abort and finish flags with its own mutex and wakes sleepers and joiners through one condition
 * variable. Pool threads share a state block by shared_ptr and run queued jobs until the queue is
 * empty. They then park as idle, up to `keep_idle`, or exit.
 */
#include "tasks.h"

namespace corvalen {

namespace {
// Set by spawn around the task body, so current() answers a handle only on a worker thread while
// its task runs.
thread_local TaskHandle* current_task = nullptr;
}

void TaskHandle::abort() {
  {
    // The flag is set under the same mutex that run_unless_aborted holds across its job, so no job
    // starts once abort has returned.
    std::lock_guard guard(mutex_);
    aborted_ = true;
  }
  changed_.notify_all();
}

bool TaskHandle::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock guard(mutex_);
  changed_.wait_for(guard, duration, [this] { return aborted_.load(); });
  return !aborted_;
}

bool TaskHandle::run_unless_aborted(const std::function<void()>& job) {
  std::lock_guard guard(mutex_);
  if (aborted_) return false;
  // The job runs with the mutex held; it must not call abort or sleep_for on this handle, because
  // std::mutex is not recursive.
  job();
  return true;
}

void TaskHandle::join() {
  std::unique_lock guard(mutex_);
  changed_.wait(guard, [this] { return finished_.load(); });
}

TaskHandle* TaskHandle::current() { return current_task; }

void TaskHandle::mark_finished() {
  {
    std::lock_guard guard(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

ThreadPool::ThreadPool(std::size_t keep_idle) : shared_(std::make_shared<Shared>()) { shared_->keep_idle = keep_idle; }

ThreadPool::~ThreadPool() {
  std::lock_guard guard(shared_->mutex);
  shared_->stopping = true;
  shared_->ready.notify_all();
}

void ThreadPool::post(std::function<void()> job) {
  std::lock_guard guard(shared_->mutex);
  shared_->jobs.push_back(std::move(job));
  // When the idle threads cover the queue, one is woken; otherwise a new detached thread starts.
  // For example, 1 idle thread and 2 queued jobs starts a new one.
  if (shared_->idle >= shared_->jobs.size()) {
    shared_->ready.notify_one();
    return;
  }
  std::thread(run, shared_).detach();
}

void ThreadPool::run(std::shared_ptr<Shared> shared) {
  std::unique_lock guard(shared->mutex);
  for (;;) {
    while (!shared->jobs.empty()) {
      auto job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
      guard.unlock();
      job();
      job = nullptr;
      guard.lock();
    }
    // A thread exits when the pool is stopping or enough threads already wait idle.
    if (shared->stopping || shared->idle >= shared->keep_idle) return;
    ++shared->idle;
    shared->ready.wait(guard, [&] { return shared->stopping || !shared->jobs.empty(); });
    --shared->idle;
  }
}

TaskRuntime::TaskRuntime() : workers_(4), blocking_pool_(2) {}
TaskRuntime::~TaskRuntime() = default;

std::shared_ptr<TaskHandle> TaskRuntime::spawn(std::function<void(TaskHandle&)> body) {
  auto handle = std::make_shared<TaskHandle>();
  workers_.post([handle, body = std::move(body)] {
    current_task = handle.get();
    try {
      body(*handle);
    } catch (...) {
      // A failing task ends; what it owned is released with it.
    }
    current_task = nullptr;
    handle->mark_finished();
  });
  return handle;
}

bool TaskRuntime::on_own_thread(std::function<void()> job) {
  auto done = std::make_shared<std::promise<bool>>();
  auto future = done->get_future();
  std::thread([done, job = std::move(job)] {
    try {
      job();
      done->set_value(true);
    } catch (...) {
      done->set_value(false);
    }
  }).detach();
  return future.get();
}

}  // namespace corvalen
