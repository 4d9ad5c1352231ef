// What reading the message boxes costs: one read of each box from a frame, a frame of scenery
// the reader keeps from OCR, and a whole battle frame with a message through the program's
// pipeline (every step, OCR on its threads included).
//
//   taskset -c 2,3 env OMP_THREAD_LIMIT=1 bench_logs   # as on a 2-core machine
//
// Each benchmark reports p50 and p90 of its iterations in milliseconds; the pipeline's also the
// process CPU time a frame took (all threads), in all and by step. BM_LogLatency runs arenavox-sv
// against the OBS Studio and Bouyomi-chan stand-ins and reports how long after a message was
// first shown whole its text was spoken.
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "app/components.hpp"
#include "app/notifications/texts.hpp"
#include "app/pipeline.hpp"
#include "app/settings.hpp"
#include "bench/support/stand_ins.hpp"
#include "services/logs.hpp"
#include "services/ocr/engine_selection.hpp"
#include "services/ocr/logs.hpp"
#include "sim/capture.hpp"
#include "sim/hp.hpp"
#include "sim/latency.hpp"
#include "sim/messages.hpp"
#include "sim/obs_server.hpp"
#include "sim/screens.hpp"
#include "sim/text.hpp"
#include "support/async.hpp"
#include "support/platform.hpp"

namespace asio = boost::asio;
namespace ocr = arenavox::services::ocr;
namespace sim = arenavox::sim;
namespace app = arenavox::app;
using arenavox::support::Frame;

namespace {

// A battle frame as the game shows it while a move is carried out: the opponent's bar, the
// player's numbers and a two-line message in the battle log band.
Frame battle_frame_with_message() {
  Frame frame = sim::battle_background(21);
  sim::draw_opponent_hp_gauge(frame, arenavox::domains::HpScene::MOVE, 0.56);
  sim::fill_panel(frame, sim::ally_hp_rect(arenavox::domains::HpScene::MOVE), {44, 38, 34}, 21);
  sim::draw_ally_hp(frame, arenavox::domains::HpScene::MOVE, {121, 187});
  sim::draw_battle_message(frame, {{{{"相手の"}, {"サーフゴーの"}, {"ゴールドラッシュ！", sim::YELLOW_TEXT}}, ""},
                                   {{{"効果は"}, {"いまひとつの"}, {"ようだ…"}}, ""}});
  return sim::capture(frame);
}

Frame general_box_frame() {
  Frame frame = sim::battle_background(22);
  sim::draw_general_message_box(frame, {{{{"降参が"}, {"選ばれました"}}, ""}}, 22);
  return sim::capture(frame);
}

Frame scenery_frame() {
  Frame frame = sim::battle_background(23);
  sim::draw_bright_scenery(frame, 23);
  return sim::capture(frame);
}

void report_percentiles(benchmark::State& state, const char* name, std::vector<double> values) {
  if (values.empty()) return;
  std::ranges::sort(values);
  const auto at = [&](double q) {
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
  };
  state.counters[std::string(name) + "_p50_ms"] = at(0.5);
  state.counters[std::string(name) + "_p90_ms"] = at(0.9);
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One read of a box by the program's reader, on the process-wide recogniser (its default pool).
template <typename Read>
void read_box(benchmark::State& state, const Frame& frame, Read read) {
  asio::io_context loop;
  arenavox::support::run_to_completion(loop, read(frame));  // the recogniser's start-up is not measured
  std::vector<double> wall;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(arenavox::support::run_to_completion(loop, read(frame)));
    wall.push_back(milliseconds_since(start));
  }
  report_percentiles(state, "wall", std::move(wall));
}

void BM_ReadBattleLog(benchmark::State& state) {
  read_box(state, battle_frame_with_message(), [](const Frame& frame) { return ocr::read_battle_log(frame); });
}
BENCHMARK(BM_ReadBattleLog)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadGeneralLog(benchmark::State& state) {
  read_box(state, general_box_frame(), [](const Frame& frame) { return ocr::read_general_log(frame); });
}
BENCHMARK(BM_ReadGeneralLog)->Unit(benchmark::kMillisecond)->UseRealTime();

// Scenery under the band: the ink is looked at and nothing goes to OCR.
void BM_ReadScenery(benchmark::State& state) {
  read_box(state, scenery_frame(), [](const Frame& frame) { return ocr::read_battle_log(frame); });
}
BENCHMARK(BM_ReadScenery)->Unit(benchmark::kMillisecond)->UseRealTime();

// Speaks nothing, at once.
class SilentNotifier final : public app::notifications::TextNotifier {
 public:
  using TextNotifier::TextNotifier;

 protected:
  asio::awaitable<bool> speak(std::string) override { co_return true; }
};

// The process CPU time of each step, frame by frame.
class StepCosts final : public app::PipelineObserver {
 public:
  void on_step_cost(app::PipelineStep step, const app::StepCost& cost) override {
    if (recording) cpu[step].push_back(std::chrono::duration<double, std::milli>(cost.cpu).count());
  }
  bool recording = false;
  std::map<app::PipelineStep, std::vector<double>> cpu;
};

// A whole battle frame with a message through the program's pipeline, as the polling thread
// runs it: screenshots, scenes, both HP steps (the player's numbers by OCR), the log step.
void BM_BattleFrameWithMessage(benchmark::State& state) {
  const app::settings::Settings settings;
  SilentNotifier notifier(app::notifications::SpokenTexts::of(settings.bouyomichan));
  const ocr::WinOcrEngine engine;
  app::Components components(settings, notifier, engine);
  StepCosts steps;
  app::Pipeline pipeline(components.pipeline(), &steps);
  const Frame frame = battle_frame_with_message();
  asio::io_context loop;
  for (int i = 0; i < 3; ++i) arenavox::support::run_to_completion(loop, pipeline.handle(frame));
  std::vector<double> wall;
  std::vector<double> cpu;
  steps.recording = true;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto cpu_start = arenavox::support::platform::process_cpu_time();
    arenavox::support::run_to_completion(loop, pipeline.handle(frame));
    cpu.push_back(
        std::chrono::duration<double, std::milli>(arenavox::support::platform::process_cpu_time() - cpu_start).count());
    wall.push_back(milliseconds_since(start));
  }
  report_percentiles(state, "wall", std::move(wall));
  report_percentiles(state, "cpu", std::move(cpu));
  for (auto& [step, costs] : steps.cpu) {
    std::string name(app::to_string(step));
    std::ranges::replace(name, ' ', '_');
    report_percentiles(state, ("cpu_" + name).c_str(), std::move(costs));
  }
}
BENCHMARK(BM_BattleFrameWithMessage)->Unit(benchmark::kMillisecond)->UseRealTime();

struct TimedMessage {
  std::vector<sim::MessageLine> lines;
  bool general = false;
};

// What Bouyomi-chan is given for a message: its lines, each the repaired text of its runs,
// joined by "、".
std::string spoken_text(const TimedMessage& message) {
  std::string text;
  for (const sim::MessageLine& line : message.lines) {
    if (!text.empty()) text += "、";
    for (const sim::TextRun& run : line.runs) text += ocr::fix(run.text);
  }
  return text;
}

// arenavox-sv against the OBS Studio and Bouyomi-chan stand-ins: messages type in at the game's
// pace (one frame per screenshot request, as the demo serves them), stay eight frames, and give
// way to two frames of scenery. Reports, in milliseconds, how long after the first frame that
// showed a message whole its text arrived (p50/p90).
void BM_LogLatency(benchmark::State& state) {
  const std::vector<TimedMessage> messages = {
      {{{{{"ガブリアスの"}, {"じしん！", sim::YELLOW_TEXT}}, ""}}},
      {{{{{"効果は"}, {"バツグンだ！"}}, ""}}},
      {{{{{"相手の"}, {"サーフゴーは"}, {"たおれた！"}}, ""}}},
      {{{{{"相手は"}, {"ドドゲザンを"}}, ""}, {{{"くりだした！"}}, ""}}},
      {{{{{"ガブリアスの"}, {"こうげきが"}, {"ぐーんと"}, {"上がった！"}}, ""}}},
      {{{{{"相手の"}, {"ドドゲザンの"}, {"ドゲザン！", sim::YELLOW_TEXT}}, ""}}},
      {{{{{"急所に"}, {"当たった！"}}, ""}}},
      {{{{{"ガブリアスは"}, {"ゴツゴツメットで"}}, ""}, {{{"ダメージを"}, {"受けた！"}}, ""}}},
      {{{{{"雨が"}, {"降り始めた！"}}, ""}}},
      {{{{{"降参が"}, {"選ばれました"}}, ""}}, true},
      {{{{{"相手の"}, {"カイリューの"}, {"しんそく！", sim::YELLOW_TEXT}}, ""}}},
      {{{{{"勝負が"}, {"ついた！"}}, ""}}, true},
  };
  constexpr int STAY = 8;
  constexpr int GAP = 2;
  std::vector<sim::NamedFrame> script{{"start", sim::capture(sim::battle_background(30))}};
  for (std::size_t m = 0; m < messages.size(); ++m) {
    const Frame background = sim::battle_background(31 + m);
    Frame scenery = background.clone();
    sim::draw_bright_scenery(scenery, 31 + m);
    script.insert(script.end(), GAP, {fmt::format("gap {}", m), sim::capture(scenery)});
    const std::size_t characters = sim::character_count(messages[m].lines);
    for (std::size_t typed = sim::TYPED_CHARACTERS_PER_FRAME;; typed += sim::TYPED_CHARACTERS_PER_FRAME) {
      const bool whole = typed >= characters;
      Frame frame = background.clone();
      const auto lines = sim::typed_in(messages[m].lines, typed);
      if (messages[m].general) {
        sim::draw_general_message_box(frame, lines, static_cast<unsigned>(31 + m));
      } else {
        sim::draw_battle_message(frame, lines);
      }
      const Frame captured = sim::capture(frame);
      if (!whole) {
        script.push_back({fmt::format("typing {}", m), captured});
        continue;
      }
      script.insert(script.end(), STAY, {fmt::format("message {}", m), captured});
      break;
    }
  }
  script.insert(script.end(), GAP, {"end", script.back().frame});
  for (auto _ : state) {
    const arenavox::bench::ScriptedRun run = arenavox::bench::run_over_script(script);
    const auto& talks = run.talks;
    std::vector<double> milliseconds;
    for (const sim::ScreenServed& screen : run.screens) {
      if (!screen.screen.starts_with("message ")) continue;
      const std::string text = spoken_text(messages[std::stoul(screen.screen.substr(8))]);
      // A voicing mark misread now and then is OCR's accuracy, not its timing.
      const auto latency = sim::time_to_talk(screen, talks, [&text](const std::string& talk) {
        return arenavox::services::logs::normalize(talk) == arenavox::services::logs::normalize(text);
      });
      if (latency) milliseconds.push_back(std::chrono::duration<double, std::milli>(*latency).count());
    }
    const auto log_talks = std::ranges::count_if(talks, [](const sim::TalkRequest& talk) {
      return talk.text != "棒読みちゃんとの接続を確認しました。" && !talk.text.starts_with("相手エイチピー") &&
             !talk.text.starts_with("味方エイチピー");
    });
    if (milliseconds.size() != messages.size() || static_cast<std::size_t>(log_talks) != messages.size()) {
      std::string spoken;
      for (const sim::TalkRequest& talk : talks) spoken += " \"" + talk.text + "\"";
      state.SkipWithError(fmt::format("{} of {} messages spoken; {} log texts in all:{}", milliseconds.size(),
                                      messages.size(), log_talks, spoken)
                              .c_str());
      return;
    }
    report_percentiles(state, "latency", std::move(milliseconds));
  }
}
BENCHMARK(BM_LogLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
