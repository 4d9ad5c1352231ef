/*
 * Sorts its own copy of the readings and writes order statistics into the benchmark's counters.
 */
#include "bench/support/percentiles.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

namespace arenavox::bench {

void report_percentiles(benchmark::State& state, std::vector<double> values, std::string_view unit) {
  if (values.empty()) return;
  std::ranges::sort(values);
  // The cast cuts the fraction: with 12 values, at(0.9) computes 9.9 and takes index 9.
  const auto at = [&](double q) {
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
  };
  const std::string suffix(unit);
  state.counters["p50_" + suffix] = at(0.5);
  state.counters["p90_" + suffix] = at(0.9);
  state.counters["samples"] = static_cast<double>(values.size());
}

}  // namespace arenavox::bench
