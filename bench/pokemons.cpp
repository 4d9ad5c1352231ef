// Opponent-team recognition in its worst case: six icons that are found only in the last
// category searched ("not-evolved"), so that every earlier reference icon is looked at and the
// two categories that are not held are read from disk. Compares the plain scan (one
// matchTemplate after the other) with the search the program uses, on 1 and 2 threads (called
// directly and awaited on the CPU pool), and prints the memory that the held references take.
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "repository/pokemon_images.hpp"
#include "repository/resources.hpp"
#include "services/images/pokemons.hpp"
#include "sim/icons.hpp"
#include "support/async.hpp"

namespace {

using arenavox::repository::images::PokemonImageLoader;
using arenavox::services::images::PokemonImageRecognizer;

std::filesystem::path image_root() {
  return arenavox::repository::resources::get_resources_path() / "image" / "pokemon";
}

struct WorstCase {
  arenavox::support::Frame frame;
  std::vector<std::string> ids;
};

// The last six icons of the last category, drawn at the smallest ratio.
const WorstCase& worst_case() {
  static const WorstCase worst = [] {
    const PokemonImageLoader loader(image_root());
    const auto icons = loader.iterate_opponents(PokemonImageLoader::Name::NOT_EVOLVED);
    WorstCase result;
    std::vector<cv::Mat> images;
    for (std::size_t i = icons.size() - 6; i < icons.size(); ++i) {
      auto [id, image] = icons[i];
      result.ids.push_back(id);
      images.push_back(image);
    }
    result.frame = arenavox::sim::team_preview_frame(images, 0.56, 7);
    return result;
  }();
  return worst;
}

const PokemonImageRecognizer& recognizer(unsigned threads) {
  static std::map<unsigned, std::unique_ptr<PokemonImageRecognizer>> recognizers;
  auto& slot = recognizers[threads];
  if (!slot) slot = std::make_unique<PokemonImageRecognizer>(PokemonImageLoader(image_root()), threads);
  return *slot;
}

void check(benchmark::State& state, const std::vector<std::optional<std::string>>& found) {
  const auto& expected = worst_case().ids;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i >= found.size() || found[i] != expected[i]) state.SkipWithError("an icon was not recognised");
  }
}

void BM_PlainScan(benchmark::State& state) {
  const auto& worst = worst_case();
  const auto& recognize = recognizer(1);
  for (auto _ : state) {
    std::vector<std::optional<std::string>> found;
    for (const auto& icon : arenavox::services::images::split_opponent_team(worst.frame)) {
      found.push_back(recognize.recognize_opponent_pokemon_plainly(icon));
    }
    check(state, found);
  }
}
BENCHMARK(BM_PlainScan)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Search(benchmark::State& state) {
  const auto& worst = worst_case();
  const auto& recognize = recognizer(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) check(state, recognize.recognize_opponent_team(worst.frame));
}
BENCHMARK(BM_Search)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// As the opponent team controller runs it: awaited from an event loop, the whole search on a
// worker of the CPU pool, which shares it with the other workers.
void BM_SearchAwaited(benchmark::State& state) {
  const auto& worst = worst_case();
  const auto& recognize = recognizer(static_cast<unsigned>(state.range(0)));
  boost::asio::io_context loop;
  for (auto _ : state) {
    std::vector<std::optional<std::string>> found;
    for (const auto& place :
         arenavox::support::run_to_completion(loop, recognize.match_opponent_team_async(worst.frame))) {
      found.push_back(place.match.id);
    }
    check(state, found);
  }
}
BENCHMARK(BM_SearchAwaited)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Construction(benchmark::State& state) {
  for (auto _ : state) {
    PokemonImageRecognizer recognize(PokemonImageLoader(image_root()), static_cast<unsigned>(state.range(0)));
    benchmark::DoNotOptimize(recognize);
  }
}
BENCHMARK(BM_Construction)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::size_t loader_bytes = 0;
  std::size_t held = 0;
  const PokemonImageLoader loader(image_root());
  for (const auto category : PokemonImageLoader::NAMES) {
    if (!PokemonImageLoader::is_held(category)) continue;
    for (const auto& [id, image] : loader.iterate_opponents(category)) {
      loader_bytes += image.total() * image.elemSize();
      ++held;
    }
  }
  std::printf("held reference icons: %zu; loader images %.1f MB; prepared references %.1f MB\n", held,
              static_cast<double>(loader_bytes) / 1e6, static_cast<double>(recognizer(2).prepared_bytes()) / 1e6);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
