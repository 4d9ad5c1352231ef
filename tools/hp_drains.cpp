// Measures what the opponent's HP controller says while moves are carried out, on drains as the
// simulator draws them. Each drain shows the bar at the moves' place for a few frames, lowers it
// over a number of frames, holds it, and takes it away; every frame goes through a capture (JPEG)
// and the program's own reading and controller.
//
//   arenavox-sv-hp-drains [--quiet]
//
// Prints a table of drains by bar columns and frames: how often each was spoken and whether the
// last text gave the settled value; then drains shaped as in the demo's battle (three hits with
// pauses, a slow drain), each with the frames at which it was spoken. --quiet leaves out the
// frames.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "controllers/hp.hpp"
#include "sim/capture.hpp"
#include "sim/hp.hpp"
#include "sim/screens.hpp"
#include "support/async.hpp"
#include "tools/common/command_line.hpp"

namespace {

namespace asio = boost::asio;
namespace sim = arenavox::sim;
using arenavox::domains::HpScene;

constexpr double FROM = 0.8;
constexpr int HELD_AFTER = 6;  // frames of the bar after its last change
constexpr int GONE_AFTER = 2;  // frames without the bar at the end

struct Drain {
  std::string what;
  int shown = 0;                       // frames of the bar from first shown to taken away
  std::vector<sim::HpChange> changes;  // frames counted from the first of the bar
};

struct Spoken {
  int frame;
  double value;
};

struct Outcome {
  std::vector<Spoken> spoken;
  int settled_from = 0;  // the first frame that shows the last bar shown
  double settled = 0;    // what the program reads of the last bar shown
};

// The fraction shown by the simulator's bar with `columns` fewer filled columns than at FROM.
double lowered_by(int columns) {
  return static_cast<double>(sim::opponent_hp_filled_columns(FROM) - columns) / sim::HP_BAR_COLUMNS;
}

// `changes` with the bar held before and after, as a drain of the moves' place.
Drain drain_of(std::string what, std::vector<sim::HpChange> changes) {
  const sim::HpChange& last = changes.back();
  return {std::move(what), last.start + last.frames + HELD_AFTER, std::move(changes)};
}

Outcome run(const Drain& drain) {
  Outcome outcome;
  int frame_index = 0;
  auto controller =
      arenavox::controllers::OpponentHpController::of([&](std::optional<double> value) -> asio::awaitable<void> {
        outcome.spoken.push_back({frame_index, value.value_or(-1)});
        co_return;
      });
  const sim::HpChange& last = drain.changes.back();
  outcome.settled_from = std::min(last.start + last.frames, drain.shown) - 1;
  const arenavox::support::Frame background = sim::battle_background(21);
  asio::io_context loop;
  for (; frame_index < drain.shown + GONE_AFTER; ++frame_index) {
    arenavox::support::Frame frame = background.clone();
    if (frame_index < drain.shown) {
      sim::draw_opponent_hp_gauge(frame, HpScene::MOVE, sim::hp_at(FROM, drain.changes, frame_index));
    }
    arenavox::support::run_to_completion(loop, controller.handle(sim::capture(frame)));
    if (frame_index == drain.shown - 1) outcome.settled = controller.reading().at(HpScene::MOVE);
  }
  return outcome;
}

// Spoken once, on or after the first frame of the final bar, with the value read of it.
bool spoken_once_settled(const Outcome& outcome) {
  return outcome.spoken.size() == 1 && outcome.spoken[0].frame >= outcome.settled_from &&
         std::abs(outcome.spoken[0].value - outcome.settled) < 0.005;
}

std::string describe(const Outcome& outcome) {
  std::string text = fmt::format("settled {:.3f} from frame {}; spoken:", outcome.settled, outcome.settled_from);
  if (outcome.spoken.empty()) text += " never";
  for (const Spoken& spoken : outcome.spoken) text += fmt::format(" {:.3f}@{}", spoken.value, spoken.frame);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  bool quiet = false;
  CLI::App app("Measures what the opponent's HP controller says while simulated drains are carried out.",
               "arenavox-sv-hp-drains");
  app.add_flag("--quiet", quiet, "leave out the frames at which each demo-shaped drain was spoken");
  if (const std::optional<int> status = arenavox::tools::parse_command_line(app, argc, argv)) return *status;
  // A drain of C columns over F frames, after two frames of the full bar.
  const std::vector<int> columns = {3, 5, 8, 12, 16, 20, 28, 40, 60, 80, 120, 200};
  const std::vector<int> frames = {5, 8, 10, 15, 20};
  int once = 0;
  int cells = 0;
  int never = 0;
  int more = 0;
  fmt::print(
      "Drains of the opponent's bar from {:.2f} (C columns of 282 over F frames): times spoken, and\n"
      "'ok' when spoken once after the bar stopped with the value it settled at.\n\n{:>5}",
      FROM, "C\\F");
  for (const int f : frames) fmt::print(" {:>9}", f);
  fmt::print("  columns a frame\n");
  for (const int c : columns) {
    fmt::print("{:>5}", c);
    for (const int f : frames) {
      const Outcome outcome = run(drain_of("", {{2, f, lowered_by(c)}}));
      const bool ok = spoken_once_settled(outcome);
      once += ok ? 1 : 0;
      never += outcome.spoken.empty() ? 1 : 0;
      more += outcome.spoken.size() > 1 ? 1 : 0;
      ++cells;
      fmt::print(" {:>9}", fmt::format("{}{}", outcome.spoken.size(), ok ? " ok" : ""));
    }
    fmt::print("  {:.1f}–{:.1f}\n", static_cast<double>(c) / frames.back(), static_cast<double>(c) / frames.front());
  }
  fmt::print("\n{} of {} drains spoken once with the settled value; {} never spoken; {} spoken more than once.\n\n",
             once, cells, never, more);

  const std::vector<Drain> shaped = {
      drain_of("one hit, 120 columns over 15 frames", {{2, 15, lowered_by(120)}}),
      drain_of("three hits of 36 columns, 4 frames each, pauses of 3 frames",
               {{2, 4, lowered_by(36)}, {9, 4, lowered_by(72)}, {16, 4, lowered_by(108)}}),
      drain_of("three hits of 36 columns, 4 frames each, pauses of 1 frame",
               {{2, 4, lowered_by(36)}, {7, 4, lowered_by(72)}, {12, 4, lowered_by(108)}}),
      drain_of("slow drain, 1 column a frame over 17 frames", {{2, 17, lowered_by(17)}}),
      drain_of("slow drain, 3 columns over 5 frames", {{2, 5, lowered_by(3)}}),
      drain_of("about one column a frame, 16 columns over 15 frames", {{2, 15, lowered_by(16)}}),
      {"a bar taken away while still draining", 8, {{2, 12, lowered_by(60)}}},
      {"a bar that comes and goes unchanged", 12, {{0, 1, FROM}}},
  };
  for (const Drain& drain : shaped) {
    const Outcome outcome = run(drain);
    fmt::print("{}: spoken {} time(s){}\n", drain.what, outcome.spoken.size(), quiet ? "" : "; " + describe(outcome));
  }
  return 0;
}
