// The asynchronous runtime: a task pool for async commands and scheme requests, and a blocking
// pool for file work and prompts. Tasks get the pool's stop token, which fires at shutdown.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace velmora::shell {

class ThreadPool {
 public:
  explicit ThreadPool(unsigned threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  void spawn(std::function<void(std::stop_token)> fn);
  // Finishes queued tasks' current runs and joins; later spawns are dropped.
  void shutdown();

 private:
  void worker(std::stop_token st);
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::function<void(std::stop_token)>> queue_;
  std::vector<std::jthread> threads_;
  std::stop_source stop_;
};

class TaskPool {
 public:
  TaskPool();
  void spawn(std::function<void(std::stop_token)> fn) { tasks_.spawn(std::move(fn)); }
  void spawn_blocking(std::function<void(std::stop_token)> fn) { blocking_.spawn(std::move(fn)); }
  // Runs fn once, at the start of shutdown: work arriving from outside the pool (an HTTP
  // client's completions) stops reaching states that are about to go.
  void on_shutdown(std::function<void()> fn) {
    std::lock_guard lk(hooks_mu_);
    hooks_.push_back(std::move(fn));
  }
  void shutdown() {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lk(hooks_mu_);
      hooks.swap(hooks_);
    }
    for (auto& h : hooks) h();
    tasks_.shutdown();
    blocking_.shutdown();
  }

 private:
  std::mutex hooks_mu_;
  std::vector<std::function<void()>> hooks_;
  ThreadPool tasks_;
  ThreadPool blocking_;
};

}  // namespace velmora::shell
