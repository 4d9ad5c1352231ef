// The closed vocabulary's step on one reading: a message line snapped to the battle message
// patterns with the shipped names, and a move name snapped to the move names.
//
//   OMP_THREAD_LIMIT=1 taskset -c 2,3 bench_vocabulary
//
// Each benchmark snaps one kind of reading: lines already right, lines a few edits off a message
// (as OCR misreads them), random strings of the game's own characters, empty readings and very
// long ones (a whole box read as one line, or noise). The random ones also report the share that
// snapped at all ("false_snaps"): any change of a random string is a false snap.
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "repository/vocabularies.hpp"
#include "services/ocr/messages.hpp"
#include "services/ocr/moves.hpp"
#include "services/ocr/vocabulary.hpp"
#include "support/unicode.hpp"

namespace {

namespace ocr = arenavox::services::ocr;
using arenavox::support::unicode::to_utf32;
using arenavox::support::unicode::to_utf8;

const ocr::MessageVocabulary& messages() {
  static const auto vocabulary = ocr::load_message_vocabulary();
  return *vocabulary;
}

const ocr::Vocabulary& moves() {
  static const auto vocabulary = ocr::load_move_vocabulary();
  return *vocabulary;
}

const std::vector<std::string> RIGHT = {
    "相手のサーフゴーのゴールドラッシュ!",           "効果はバツグンだ!", "ハバタクカミのとくこうがぐーんと上がった!",
    "カバルドンはゴツゴツメットでダメージを受けた!", "行け!カイリュー!",  "砂あらしがおさまった!"};
const std::vector<std::string> MISREAD = {
    "相手のサーフコーのゴールドラッツュ!",           "効果はバツグンだ「", "ハバタクカミのとくこうがぐーんと上がった1!",
    "カバルドンはゴツゴツメツトでダメージを受けた!", "行け!カイリュ一!",   "砂あらしがおさまった『!"};

// Strings of the characters that messages and names are made of, `lengths` code points long.
std::vector<std::string> random_lines(std::size_t count, std::size_t shortest, std::size_t longest) {
  std::u32string alphabet;
  for (const std::string& line : RIGHT) alphabet += to_utf32(line);
  alphabet += to_utf32("あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん");
  alphabet += to_utf32("アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン");
  std::mt19937 random(20240620);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::u32string line;
    const std::size_t length = shortest + random() % (longest - shortest + 1);
    for (std::size_t n = 0; n < length; ++n) line += alphabet[random() % alphabet.size()];
    lines.push_back(to_utf8(line));
  }
  return lines;
}

void snap_lines(benchmark::State& state, const std::vector<std::string>& lines, bool count_snaps) {
  const ocr::MessageVocabulary& vocabulary = messages();
  std::size_t snapped = 0, read = 0, i = 0;
  for (auto _ : state) {
    const std::string& line = lines[i++ % lines.size()];
    const std::string result = vocabulary.snap_text(line);
    benchmark::DoNotOptimize(result);
    snapped += result != line ? 1 : 0;
    ++read;
  }
  if (count_snaps) state.counters["false_snaps"] = static_cast<double>(snapped) / static_cast<double>(read);
  state.counters["lines"] = static_cast<double>(read);
}

void BM_SnapRightLine(benchmark::State& state) { snap_lines(state, RIGHT, false); }
void BM_SnapMisreadLine(benchmark::State& state) { snap_lines(state, MISREAD, false); }
void BM_SnapRandomLine(benchmark::State& state) { snap_lines(state, random_lines(2000, 1, 30), true); }
void BM_SnapEmptyLine(benchmark::State& state) { snap_lines(state, {""}, true); }
void BM_SnapVeryLongLine(benchmark::State& state) { snap_lines(state, random_lines(50, 200, 500), true); }

void BM_SnapMoveName(benchmark::State& state) {
  const std::vector<std::string> names = {"ゴールドラッツュ", "ずみがわり", "ぶふぶき", "じしん", "ムーンフォ一ス"};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(moves().snap(names[i++ % names.size()]));
}

BENCHMARK(BM_SnapRightLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapMisreadLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapRandomLine)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_SnapEmptyLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapVeryLongLine)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_SnapMoveName)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
