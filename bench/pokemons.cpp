// Opponent-team recognition in its worst case: six icons that are found only in the last
// category searched ("not-evolved"), so that every earlier reference icon is looked at and the
// two categories that are not held are read from disk; and in its usual case on a screen whose
// icons no reference was cut from, where no icon passes a threshold and each ends with the best
// candidate of every reference. Compares the plain scan (one
// matchTemplate after the other) with the search the program uses, on 1 and 2 threads (called
// directly and awaited on the CPU pool), and prints the memory that the held references take.
#include <algorithm>
#include <chrono>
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
#include "sim/textures.hpp"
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

// The usual case with references that were not cut from this screen: six icons drawn in another
// look, so that no reference passes its threshold and every place ends with the best candidate.
// Each iteration takes the next of many such teams (random ids, looks and ratios). The argument
// is the threads of one recognition: 1, 2, or 0 for the calling one and every worker of the pool.
struct NoMatchTeams {
  std::vector<arenavox::support::Frame> frames;
};

const NoMatchTeams& no_match_teams() {
  static const NoMatchTeams teams = [] {
    const PokemonImageLoader loader(image_root());
    std::vector<std::string> ids;
    for (const auto category : PokemonImageLoader::NAMES) {
      for (const auto& [id, image] : loader.iterate_opponents(category)) ids.push_back(id);
    }
    NoMatchTeams result;
    std::uint64_t state = 0x243f6a8885a308d3ULL;
    const auto next = [&state] {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return state >> 33;
    };
    const std::uint64_t look = arenavox::sim::texture_look();
    for (int team = 0; team < 64; ++team) {
      arenavox::sim::set_texture_look(1 + next() % 1000);
      std::vector<cv::Mat> icons;
      for (int i = 0; i < 6; ++i) icons.push_back(arenavox::sim::pokemon_icon(ids[next() % ids.size()]));
      const double ratio = arenavox::sim::TEAM_PREVIEW_RATIOS[next() % 3];
      result.frames.push_back(arenavox::sim::team_preview_frame(icons, ratio, next(), 95));
    }
    arenavox::sim::set_texture_look(look);
    return result;
  }();
  return teams;
}

void BM_NoMatchSearch(benchmark::State& state) {
  const auto& teams = no_match_teams();
  const auto& recognize = recognizer(static_cast<unsigned>(state.range(0)));
  std::size_t i = 0;
  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto& frame = teams.frames[i++ % teams.frames.size()];
    for (const auto& place : recognize.match_opponent_team(frame)) {
      if (place.match.accepted) state.SkipWithError("an icon of another look passed a threshold");
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // Teams differ in cost: the median team is the figure to compare, with the slowest beside it.
  std::ranges::sort(milliseconds);
  state.counters["p50_ms"] = milliseconds[(milliseconds.size() - 1) / 2];
  state.counters["max_ms"] = milliseconds.back();
}
BENCHMARK(BM_NoMatchSearch)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(16);

// The search against the plain scan on the icons of the first teams: the same best candidate
// for every one. The plain scan takes most of a second per icon.
void BM_NoMatchSameAsPlainScan(benchmark::State& state) {
  const auto& teams = no_match_teams();
  const auto& recognize = recognizer(2);
  const auto count = static_cast<std::size_t>(state.range(0));
  std::size_t icons = 0;
  std::size_t differing = 0;
  for (auto _ : state) {
    for (std::size_t team = 0; team < count; ++team) {
      for (const auto& place : recognize.match_opponent_team(teams.frames[team])) {
        ++icons;
        if (place.match.id != recognize.recognize_opponent_pokemon_plainly(place.placed.icon)) ++differing;
      }
    }
  }
  state.counters["icons"] = static_cast<double>(icons);
  state.counters["differing"] = static_cast<double>(differing);
  if (differing > 0) state.SkipWithError("the search and the plain scan differ");
}
BENCHMARK(BM_NoMatchSameAsPlainScan)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1);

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
