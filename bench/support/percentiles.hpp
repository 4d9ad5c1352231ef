// The percentiles a benchmark reports of the times it took itself, one a request or a reading.
#pragma once

#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

namespace arenavox::bench {

// Sets the counters p50_<unit>, p90_<unit> (the nearest rank below) and samples of `state` from
// `values`; none when there are no values.
void report_percentiles(benchmark::State& state, std::vector<double> values, std::string_view unit = "ms");

}  // namespace arenavox::bench
