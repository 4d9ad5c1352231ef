// Measures how well the program reads whole move screens. Draws simulated move selection and
// Pokémon screens with four slots each (real move names from the shipped vocabulary, PP in white,
// yellow and red, effectiveness marks, the cursor on any slot, empty slots, a few pixels off
// place), passes them through a capture (JPEG, noise), reads them as the program does and
// compares every field with what was drawn. Names are scored as read and after snapping to the
// vocabulary.
//
//   arenavox-sv-move-accuracy [--screens N] [--threads N] [--font NAME|FILE[:FACE]] [--no-pp-plate] [--seed N]
//                             [--charset reader|on|off] [--quiet]
//
// --font draws the names and PP with another typeface (one of sim::game_fonts by name, or any
// font file), to see how the reading copes with glyphs it was not tuned on. --no-pp-plate draws the PP of the slot
// under the cursor straight on the highlight instead of on its dark plate, to see what the plate is for (the PP under
// the cursor is scored apart as well). --charset on|off reads the names with or without the move names' characters as
// the only ones OCR may read (reader: as the program's move reader does). Prints one line per miss and per name that
// only the vocabulary got right (unless --quiet), then a table by field.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "repository/images.hpp"
#include "repository/vocabularies.hpp"
#include "services/images/moves.hpp"
#include "services/images/scenes.hpp"
#include "services/moves.hpp"
#include "services/ocr/engines.hpp"
#include "services/ocr/moves.hpp"
#include "services/ocr/vocabulary.hpp"
#include "sim/capture.hpp"
#include "sim/fonts.hpp"
#include "sim/moves.hpp"
#include "sim/text.hpp"
#include "tools/common/command_line.hpp"

namespace {

namespace asio = boost::asio;
namespace ocr = arenavox::services::ocr;
namespace sim = arenavox::sim;
using arenavox::domains::Effectiveness;
using arenavox::domains::Fraction;
using arenavox::domains::Moves;
using arenavox::domains::MoveScene;

// The maximum PP of real moves (5 to 40, raised by PP Ups to 8 to 64).
constexpr std::array<int, 16> PP_MAXIMA = {5, 8, 10, 15, 16, 20, 24, 25, 30, 32, 35, 40, 48, 56, 61, 64};

struct Screen {
  MoveScene scene = MoveScene::COMMAND;
  sim::MoveSlots slots;
  std::optional<int> cursor;
  std::uint64_t seed = 0;
  sim::Offset offset;
};

struct Options {
  int screens = 240;
  std::size_t threads = 0;
  std::optional<std::string> font;
  bool pp_plate = true;
  std::uint32_t seed = 20240613;
  std::string character_set = "reader";
  bool quiet = false;
};

// The options of the command line, or the status to end with at once.
std::variant<Options, int> parse(int argc, char** argv) {
  Options options;
  CLI::App app("Measures the move screens' readers on simulated screens: names, PP, effectiveness and the cursor.",
               "arenavox-sv-move-accuracy");
  app.add_option("--screens", options.screens, "screens to draw and read")
      ->capture_default_str()
      ->type_name("N")
      ->check(arenavox::tools::whole_number_from(1));
  app.add_option("--threads", options.threads, "OCR threads; 0: as many as the machine has")
      ->capture_default_str()
      ->type_name("N")
      ->check(arenavox::tools::whole_number_from(0));
  app.add_option("--font", options.font,
                 "draw the names and PP with another typeface: a font of the simulator's set, or a file")
      ->type_name("NAME|FILE[:FACE]");
  app.add_flag_callback(
      "--no-pp-plate", [&options] { options.pp_plate = false; },
      "draw the PP under the cursor straight on the highlight instead of on its dark plate");
  app.add_option("--seed", options.seed, "chooses the screens")
      ->capture_default_str()
      ->type_name("N")
      ->check(arenavox::tools::whole_number_from(0));
  app.add_option("--charset", options.character_set,
                 "whether OCR reads the names with the move names' characters only: as the program's reader does, "
                 "with them or without")
      ->capture_default_str()
      ->check(CLI::IsMember({"reader", "on", "off"}))
      ->type_name("reader|on|off");
  app.add_flag("--quiet", options.quiet, "print the table only, not every miss");
  if (const std::optional<int> status = arenavox::tools::parse_command_line(app, argc, argv)) return *status;
  return options;
}

int below(std::mt19937& random, int bound) { return static_cast<int>(random() % static_cast<unsigned>(bound)); }

// Every name of the vocabulary in turn (shuffled), so that a run of a few hundred screens draws
// each of them at least once.
std::vector<Screen> make_screens(const std::vector<std::string>& names, const Options& options) {
  std::mt19937 random(options.seed);
  std::vector<std::string> order = names;
  std::shuffle(order.begin(), order.end(), random);
  std::size_t next_name = 0;
  std::vector<Screen> screens;
  for (int i = 0; i < options.screens; ++i) {
    Screen screen;
    screen.scene = i % 3 == 2 ? MoveScene::POKEMON : MoveScene::COMMAND;
    screen.seed = static_cast<std::uint64_t>(i) + 1;
    screen.offset = {below(random, 5) - 2, below(random, 5) - 2};
    std::vector<int> present;
    for (int slot = 0; slot < 4; ++slot) {
      if (below(random, 10) == 0) continue;  // a Pokémon that knows fewer moves
      const int maximum = PP_MAXIMA[static_cast<std::size_t>(below(random, PP_MAXIMA.size()))];
      // A quarter each: full, more than half, half or less (yellow), none left (red).
      const int tier = below(random, 4);
      const int current = tier == 0   ? maximum
                          : tier == 1 ? maximum / 2 + 1 + below(random, (maximum + 1) / 2)
                          : tier == 2 ? 1 + below(random, std::max(1, maximum / 2))
                                      : 0;
      std::optional<Effectiveness> effectiveness;
      if (const int mark = below(random, 5); mark < 4)
        effectiveness = arenavox::domains::ALL_EFFECTIVENESS[static_cast<std::size_t>(mark)];
      screen.slots[static_cast<std::size_t>(slot)] = sim::SlotMove{
          order[next_name++ % order.size()], Fraction{std::min(current, maximum), maximum}, effectiveness};
      present.push_back(slot);
    }
    if (screen.scene == MoveScene::COMMAND && !present.empty()) {
      screen.cursor = present[static_cast<std::size_t>(below(random, static_cast<int>(present.size())))];
    }
    screens.push_back(std::move(screen));
  }
  return screens;
}

struct Tally {
  int total = 0;
  int right = 0;
  void add(bool ok) {
    ++total;
    right += ok ? 1 : 0;
  }
  double percent() const { return total == 0 ? 100.0 : 100.0 * right / total; }
};

struct Tallies {
  Tally slots;  // present slots read as present, empty ones as absent
  Tally names_raw;
  Tally names;
  Tally pp;
  Tally pp_under_cursor;
  Tally marks;
  Tally cursor;
};

std::string describe(const std::optional<Effectiveness>& effectiveness) {
  return effectiveness ? std::string(arenavox::domains::to_string(*effectiveness)) : "none";
}

std::string describe(const std::optional<Fraction>& pp) {
  return pp ? fmt::format("{}/{}", pp->numerator, pp->denominator) : "none";
}

void judge(const Screen& screen, std::size_t number, const std::optional<Moves>& moves,
           const ocr::Vocabulary& vocabulary, bool quiet, Tallies& tallies) {
  const auto miss = [&](int slot, std::string_view field, const std::string& expected, const std::string& read) {
    if (!quiet) fmt::print("MISS screen {} slot {} {}: expected {} read {}\n", number, slot, field, expected, read);
  };
  if (!moves) {
    tallies.slots.add(false);
    if (!quiet) fmt::print("MISS screen {}: no move screen recognised\n", number);
    return;
  }
  for (int slot = 0; slot < 4; ++slot) {
    const auto& drawn = screen.slots[static_cast<std::size_t>(slot)];
    const auto& read = moves->items()[static_cast<std::size_t>(slot)];
    tallies.slots.add(drawn.has_value() == read.has_value());
    if (!drawn) {
      if (read) miss(slot, "slot", "empty", read->name);
      continue;
    }
    if (!read) {
      miss(slot, "slot", drawn->name, "nothing");
      tallies.names_raw.add(false);
      tallies.names.add(false);
      tallies.pp.add(false);
      tallies.marks.add(false);
      continue;
    }
    const std::string expected = ocr::fix_name(drawn->name);
    const std::string snapped = vocabulary.snap(read->name);
    tallies.names_raw.add(read->name == expected);
    tallies.names.add(snapped == expected);
    if (snapped != expected) {
      miss(slot, "name", expected, fmt::format("{} (as read {})", snapped, read->name));
    } else if (read->name != expected && !quiet) {
      fmt::print("SNAPPED screen {} slot {} name: {} read as {}\n", number, slot, expected, read->name);
    }
    tallies.pp.add(read->pp == drawn->pp);
    if (screen.cursor == slot) tallies.pp_under_cursor.add(read->pp == drawn->pp);
    if (read->pp != drawn->pp) miss(slot, "pp", describe(drawn->pp), describe(read->pp));
    tallies.marks.add(read->effectiveness == drawn->effectiveness);
    if (read->effectiveness != drawn->effectiveness) {
      miss(slot, "mark", describe(drawn->effectiveness), describe(read->effectiveness));
    }
  }
  if (screen.scene == MoveScene::COMMAND) {
    const auto cursor = moves->cursor();
    const bool ok = cursor.has_value() == screen.cursor.has_value() && (!cursor || cursor->index == *screen.cursor);
    tallies.cursor.add(ok);
    if (!ok && !quiet) {
      fmt::print("MISS screen {} cursor: expected {} read {}\n", number,
                 screen.cursor ? std::to_string(*screen.cursor) : "none",
                 cursor ? std::to_string(cursor->index) : "none");
    }
  }
}

std::unique_ptr<sim::Typeface> load_font(const std::string& spec) {
  for (const sim::GameFont& font : sim::game_fonts()) {
    if (font.name == spec) return std::make_unique<sim::Typeface>(font.file, font.face_index, font.rendering);
  }
  const std::size_t colon = spec.rfind(':');
  if (colon != std::string::npos && colon + 1 < spec.size() &&
      std::all_of(spec.begin() + static_cast<std::ptrdiff_t>(colon) + 1, spec.end(),
                  [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return std::make_unique<sim::Typeface>(spec.substr(0, colon), std::stoi(spec.substr(colon + 1)));
  }
  return std::make_unique<sim::Typeface>(spec);
}

int run(const Options& options) {
  std::vector<std::string> names;
  for (auto& entry : arenavox::repository::load_move_names()) names.push_back(std::move(entry.text));
  const ocr::Vocabulary vocabulary(names);
  const std::unique_ptr<sim::Typeface> typeface = options.font ? load_font(*options.font) : nullptr;
  const std::vector<Screen> screens = make_screens(names, options);

  ocr::TextRecognizer recognizer({.tessdata = {}, .threads = options.threads});
  const arenavox::repository::images::ImageLoaderFactory factory;
  const arenavox::services::images::SceneImageRecognizer scene_recognizer(factory.scene());
  // Names as read; the tool snaps them itself, to score both.
  const bool characters =
      options.character_set == "on" || (options.character_set == "reader" && ocr::MOVE_NAMES_READ_WITH_CHARACTERS);
  arenavox::services::MoveReader reader(
      arenavox::services::images::MoveImageRecognizer(factory.move()), scene_recognizer,
      std::make_unique<ocr::WinOcrMoveReader>("ja", nullptr, recognize_on(recognizer), ocr::OcrReuse::UNCHANGED_INPUT,
                                              characters ? ocr::load_move_name_characters() : ocr::CharacterSet{}));

  std::vector<std::optional<Moves>> readings(screens.size());
  std::vector<double> milliseconds(screens.size());
  asio::io_context loop;
  std::size_t next = 0;
  std::exception_ptr failure;
  // A few screens at a time: each reading already keeps eight OCR calls in flight.
  const auto worker = [&]() -> asio::awaitable<void> {
    while (next < screens.size()) {
      const std::size_t i = next++;
      const Screen& screen = screens[i];
      const arenavox::support::Frame frame =
          sim::capture(sim::draw_move_screen(screen.scene, screen.slots,
                                             {.seed = screen.seed,
                                              .offset = screen.offset,
                                              .cursor = screen.cursor,
                                              .typeface = typeface.get(),
                                              .pp_plate_under_cursor = options.pp_plate}),
                       {.noise_sigma = 1.0, .jpeg = true, .seed = screen.seed});
      const auto start = std::chrono::steady_clock::now();
      readings[i] = co_await reader.read(frame);
      milliseconds[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
  };
  const auto started = std::chrono::steady_clock::now();
  for (int w = 0; w < 2; ++w) {
    asio::co_spawn(loop, worker(), [&](std::exception_ptr error) {
      if (error && !failure) failure = error;
    });
  }
  loop.run();
  if (failure) std::rethrow_exception(failure);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  Tallies tallies;
  for (std::size_t i = 0; i < screens.size(); ++i)
    judge(screens[i], i, readings[i], vocabulary, options.quiet, tallies);
  std::sort(milliseconds.begin(), milliseconds.end());

  fmt::print("\n{:<22} {:>7} {:>9}\n", "field", "samples", "exact");
  const auto row = [](std::string_view field, const Tally& tally) {
    fmt::print("{:<22} {:>7} {:>7.1f} %\n", field, tally.total, tally.percent());
  };
  row("slots (present/empty)", tallies.slots);
  row("names as read", tallies.names_raw);
  row("names, vocabulary", tallies.names);
  row("PP", tallies.pp);
  row("PP under the cursor", tallies.pp_under_cursor);
  row("marks", tallies.marks);
  row("cursor", tallies.cursor);
  fmt::print("\n{} screens in {:.1f} s on {} OCR threads, two readings at a time; reading p50 {:.1f} ms\n",
             screens.size(), seconds, recognizer.thread_count(), milliseconds[milliseconds.size() / 2]);
  fmt::print("names drawn with {}, read {} the move names' characters only; the PP under the cursor {}\n",
             options.font ? *options.font : "Noto Sans CJK JP Bold (the simulator's)", characters ? "with" : "without",
             options.pp_plate ? "on its plate" : "straight on the highlight");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::variant<Options, int> options = parse(argc, argv);
  if (const int* status = std::get_if<int>(&options)) return *status;
  try {
    return run(std::get<Options>(options));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "arenavox-sv-move-accuracy: %s\n", error.what());
    return 1;
  }
}
