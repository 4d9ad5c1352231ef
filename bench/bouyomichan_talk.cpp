// Round trip of one text to the Bouyomi-chan stand-in on loopback: over the polling thread's kept
// connection, and with a temporary client as at start-up.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include "clients/bouyomichan.hpp"
#include "sim/bouyomichan_server.hpp"
#include "support/async.hpp"

namespace {

using arenavox::clients::bouyomichan::BouyomichanClient;

void talk_over_kept_connection(benchmark::State& state) {
  arenavox::sim::BouyomichanServer server;
  boost::asio::io_context loop;
  BouyomichanClient client(server.port());
  for (auto _ : state) arenavox::support::run_to_completion(loop, client.talk("相手エイチピー、56%"));
  state.counters["connections"] = client.connections_opened();
}
BENCHMARK(talk_over_kept_connection)->Unit(benchmark::kMicrosecond);

void talk_with_temporary_client(benchmark::State& state) {
  arenavox::sim::BouyomichanServer server;
  boost::asio::io_context loop;
  BouyomichanClient client(server.port());
  for (auto _ : state) arenavox::support::run_to_completion(loop, client.talk_once("相手エイチピー、56%"));
}
BENCHMARK(talk_with_temporary_client)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
