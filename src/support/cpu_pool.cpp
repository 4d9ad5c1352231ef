#include "support/cpu_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace arenavox::support {

namespace {

// One parallel_for: shared with the workers that take part, which may start after it is over.
struct Loop {
  Loop(std::size_t n, const std::function<void(std::size_t)>& work) : n(n), work(&work) {}

  // Takes and runs indices until none is left.
  void run() {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        (*work)(i);
      } catch (...) {
        const std::lock_guard lock(mutex);
        if (!error) error = std::current_exception();
      }
    }
  }

  // A worker's part: nothing once the caller has stopped waiting (`work` may be gone by then).
  void help() {
    {
      const std::lock_guard lock(mutex);
      if (closed) return;
      ++helping;
    }
    run();
    const std::lock_guard lock(mutex);
    if (--helping == 0) done.notify_all();
  }

  // The caller's part, then the wait for the workers that have begun.
  void finish() {
    run();
    std::unique_lock lock(mutex);
    closed = true;
    done.wait(lock, [this] { return helping == 0; });
  }

  const std::size_t n;
  const std::function<void(std::size_t)>* work;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable done;
  std::size_t helping = 0;
  bool closed = false;
  std::exception_ptr error;
};

}  // namespace

CpuPool::CpuPool(std::size_t threads) : size_(std::max<std::size_t>(threads, 1)), pool_(size_) {}

CpuPool::~CpuPool() { pool_.join(); }

CpuPool& CpuPool::shared() {
  static CpuPool& pool = *new CpuPool(default_size());  // never destroyed, see the header
  return pool;
}

std::size_t CpuPool::default_size() { return std::max(1U, std::thread::hardware_concurrency()); }

void CpuPool::parallel_for(std::size_t n, std::size_t width, const std::function<void(std::size_t)>& work) {
  if (n == 0) return;
  const std::size_t helpers = std::min(width == 0 ? size_ : std::min(width, size_ + 1) - 1, n - 1);
  auto loop = std::make_shared<Loop>(n, work);
  for (std::size_t h = 0; h < helpers; ++h) asio::post(pool_, [loop] { loop->help(); });
  loop->finish();
  if (loop->error) std::rethrow_exception(loop->error);
}

}  // namespace arenavox::support
