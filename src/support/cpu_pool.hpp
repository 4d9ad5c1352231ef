#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace arenavox::support {

namespace asio = boost::asio;

// The worker threads of the program's CPU work (OCR, icon matching): the one place that owns
// them and decides how many there are. A recogniser awaits its work here, so the polling thread
// is never blocked by it; the awaiting coroutine resumes on its own executor.
class CpuPool {
 public:
  // `threads` workers, at least one.
  explicit CpuPool(std::size_t threads);
  // Finishes the work that is queued, then joins the workers.
  ~CpuPool();
  CpuPool(const CpuPool&) = delete;
  CpuPool& operator=(const CpuPool&) = delete;

  // The process-wide pool, one worker per core, made on first use and never destroyed (the
  // polling thread may still await it while the process ends).
  static CpuPool& shared();
  // One worker per core the machine reports, at least one.
  static std::size_t default_size();

  std::size_t size() const { return size_; }
  asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

  // Runs `work` on a worker and resumes the awaiting coroutine on its executor with the value
  // that `work` gives, or rethrows the error it failed with.
  template <typename Work>
  asio::awaitable<std::invoke_result_t<Work&>> run(Work work);

  // Runs work(i) for every i in [0, n) on the calling thread and on at most `width` - 1 workers
  // besides (0: as many as the pool has), and returns when all are done; rethrows the first
  // error after every call has run. It waits only for workers that have begun, never for work
  // still queued, so a worker may call it too.
  void parallel_for(std::size_t n, std::size_t width, const std::function<void(std::size_t)>& work);

 private:
  std::size_t size_;
  asio::thread_pool pool_;
};

namespace detail {
template <typename T>
struct RunSignature {
  using type = void(std::exception_ptr, T);
};
template <>
struct RunSignature<void> {
  using type = void(std::exception_ptr);
};
}  // namespace detail

template <typename Work>
asio::awaitable<std::invoke_result_t<Work&>> CpuPool::run(Work work) {
  using T = std::invoke_result_t<Work&>;
  using Signature = typename detail::RunSignature<T>::type;
  auto initiate = [this](auto handler, Work work) {
    // The caller's loop keeps running until the result is handed over there. The count travels
    // with the result, so no worker touches the loop (which may be gone) once it has posted.
    auto caller =
        asio::prefer(asio::get_associated_executor(handler, executor()), asio::execution::outstanding_work.tracked);
    asio::post(pool_, [handler = std::move(handler), caller = std::move(caller), work = std::move(work)]() mutable {
      std::exception_ptr error;
      std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
      try {
        if constexpr (std::is_void_v<T>) {
          work();
        } else {
          value.emplace(work());
        }
      } catch (...) {
        error = std::current_exception();
      }
      const auto resume = asio::prefer(caller, asio::execution::outstanding_work.untracked);
      asio::post(resume,
                 [handler = std::move(handler), caller = std::move(caller), error, value = std::move(value)]() mutable {
                   if constexpr (std::is_void_v<T>) {
                     std::move(handler)(error);
                   } else {
                     std::move(handler)(error, error ? T{} : std::move(*value));
                   }
                 });
    });
  };
  return asio::async_initiate<decltype(asio::use_awaitable), Signature>(std::move(initiate), asio::use_awaitable,
                                                                        std::move(work));
}

}  // namespace arenavox::support
