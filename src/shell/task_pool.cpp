#include "shell/task_pool.h"

#include <algorithm>

namespace velmora::shell {

ThreadPool::ThreadPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this](std::stop_token) { worker(stop_.get_token()); });
}

ThreadPool::~ThreadPool() {
  shutdown();
}

void ThreadPool::spawn(std::function<void(std::stop_token)> fn) {
  {
    std::lock_guard lk(mu_);
    if (stop_.stop_requested()) return;
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void ThreadPool::shutdown() {
  stop_.request_stop();
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void ThreadPool::worker(std::stop_token st) {
  for (;;) {
    std::function<void(std::stop_token)> fn;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, st, [&] { return !queue_.empty(); });
      if (queue_.empty()) return;  // stopped
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      fn(st);
    } catch (...) {
      // A task's failure is answered by the task itself; nothing escapes a worker.
    }
  }
}

// Async tasks wait on the network most of the time, yet the client runs a handful at once; each
// thread that allocates keeps a malloc arena of its own, so the pools stay small on big machines
// (a two-core machine already runs with the smallest sizes).
TaskPool::TaskPool()
    : tasks_(std::clamp(std::thread::hardware_concurrency(), 4u, 8u)),
      blocking_(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u)) {}

}  // namespace velmora::shell
