/*
 * Tests which threads the pool uses, how results and errors come back, and that a parallel loop
 * completes. The first test gathers thread ids and outcomes in a coroutine and compares them with
 * the thread that drives the loop. The others count how often loop bodies ran, in atomics because
 * several workers may count at once.
 */
#include "support/cpu_pool.hpp"

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/async.hpp"

namespace arenavox::support {
namespace {

struct Ran {
  std::thread::id worker;
  std::thread::id resumed_on;
  int value = 0;
  Result<int> failed;
  Result<void> done;
};

asio::awaitable<Ran> run_on(CpuPool& pool) {
  Ran ran;
  // The reference stays valid because ran lives in the coroutine's frame, which is suspended until
  // the work is done.
  ran.value = co_await pool.run([&ran] {
    ran.worker = std::this_thread::get_id();
    return 42;
  });
  // Must directly follow the first await, to record where that one resumed.
  ran.resumed_on = std::this_thread::get_id();
  ran.failed = co_await capture(pool.run([]() -> int { throw std::runtime_error("no"); }));
  ran.done = co_await capture(pool.run([] {}));
  co_return ran;
}

TEST(CpuPool, RunsWorkOnAWorkerAndResumesOnTheCallersThreadWithItsValueOrError) {
  CpuPool pool(2);
  asio::io_context loop;
  const Ran ran = run_to_completion(loop, run_on(pool));
  EXPECT_EQ(ran.value, 42);
  EXPECT_NE(ran.worker, std::this_thread::get_id());
  EXPECT_EQ(ran.resumed_on, std::this_thread::get_id());
  ASSERT_FALSE(ran.failed);
  EXPECT_THROW(std::rethrow_exception(ran.failed.error()), std::runtime_error);
  EXPECT_TRUE(ran.done);
}

TEST(CpuPool, ParallelForRunsEveryIndexOnceAndRethrowsAfterAllHaveRun) {
  CpuPool pool(3);
  // Width 8 asks for more than the three workers.
  for (const std::size_t width : {0, 1, 2, 8}) {
    std::vector<std::atomic<int>> runs(100);
    EXPECT_THROW(pool.parallel_for(runs.size(), width,
                                   [&](std::size_t i) {
                                     // Counted before the throw, so the ten failing indices (3,
                                     // 13, up to 93) are also expected to show one run.
                                     ++runs[i];
                                     if (i % 10 == 3) throw std::runtime_error("failed");
                                   }),
                 std::runtime_error);
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1) << width;
  }
}

TEST(CpuPool, ParallelForOnTheOnlyWorkerDoesNotWaitForItsQueuedHelper) {
  CpuPool pool(1);
  asio::io_context loop;
  // The helper is queued behind the worker that waits for the loop: it must not be waited for.
  const int runs = run_to_completion(loop, pool.run([&pool] {
    std::atomic<int> inner{0};
    pool.parallel_for(50, 0, [&](std::size_t) { ++inner; });
    // Read as soon as parallel_for returns, so all 50 calls must be finished by then.
    return inner.load();
  }));
  EXPECT_EQ(runs, 50);
}

}  // namespace
}  // namespace arenavox::support
