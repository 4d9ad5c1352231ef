// The user's own references: what there is, cutting them from saved frames, checking them on
// saved frames, and filing kept unknown icons under the id they show.
//
//   arenavox-sv-references [-c SETTINGS_TOML] [--user-dir DIR] list
//   arenavox-sv-references ... cut PIECE FRAME... [--slot N]
//   arenavox-sv-references ... check PATH...
//   arenavox-sv-references ... label ICON ID [--category NAME] [--replace]
//
// The user's folder is the settings' [resources] user_dir (settings.toml of the working
// directory when there is one, else "references" here), or --user-dir.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/components.hpp"
#include "app/errors.hpp"
#include "app/notifications/texts.hpp"
#include "app/pipeline.hpp"
#include "app/settings.hpp"
#include "app/unknown_icons.hpp"
#include "repository/pokemon_images.hpp"
#include "repository/pokemons.hpp"
#include "repository/resources.hpp"
#include "services/images/common.hpp"
#include "services/images/moves.hpp"
#include "services/images/references.hpp"
#include "services/ocr/engine_selection.hpp"
#include "services/pokemons.hpp"
#include "support/async.hpp"
#include "support/logging.hpp"
#include "support/region.hpp"
#include "tools/common/command_line.hpp"
#include "tools/common/frames.hpp"
#include "tools/common/process.hpp"
#include "tools/common/readings.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace arenavox;
using services::images::ReferencePlace;

using tools::EXIT_USAGE;
using tools::threshold_text;
// A cut whose grey levels vary less than this (standard deviation) is flat: it would match any
// plain area of the screen as well as the piece.
constexpr double FLAT_DEVIATION = 6.0;
// Pixels dropped at each side of a kept icon place before it is filed: icons drawn up to this far
// off the place's centre still match the reference.
constexpr int ICON_MARGIN = 2;

// One set of options serves the four subcommands; each reads its own part and the first two
// fields, and the rest keep their defaults.
struct Options {
  std::optional<fs::path> config;
  std::optional<fs::path> user_dir;
  // cut
  std::string piece;
  // Counted from 1 as the user types it; the image code counts from 0, so cut subtracts one at
  // each use.
  int slot = 1;
  std::vector<fs::path> frames;
  // check
  std::vector<fs::path> paths;
  // label
  fs::path icon;
  std::string id;
  std::optional<std::string> category;
  bool replace = false;
};

constexpr std::string_view TOOL = "arenavox-sv-references";

// For mistakes found after parsing, such as an unknown piece name. It returns the usage status,
// which differs in purpose from the 1 given when the input was understood but the work could not
// be done.
int usage_error(std::string_view message) {
  fmt::print(stderr, "{}: {}\nRun '{} --help' to see every option.\n", TOOL, message, TOOL);
  return EXIT_USAGE;
}

// The settings the program would read here, and the user's folder.
struct Setup {
  app::settings::Settings settings;
  fs::path user_dir;
};

Setup setup(const Options& options) {
  // The settings come from the file given with -c, else from the default path if it exists, else
  // they are the built-in defaults. A file named with -c is loaded even when a default file is
  // present.
  Setup setup;
  if (options.config) {
    setup.settings = app::settings::load_settings(options.config);
  } else if (fs::exists(app::settings::DEFAULT_SETTINGS_PATH)) {
    setup.settings = app::settings::load_settings();
  }
  // Applied after loading so that --user-dir wins over the file. It is written back into the
  // settings, not just into the copy below, because check builds the program's components from
  // them.
  if (options.user_dir) setup.settings.resources.user_dir = *options.user_dir;
  setup.user_dir = setup.settings.resources.user_dir;
  return setup;
}

std::string region_text(const support::Region& region) {
  return fmt::format("({}, {}, {}, {})", region.top, region.bottom, region.left, region.right);
}

services::PokemonMapper pokemon_table() { return services::PokemonMapper(repository::load_pokemons()); }

// The lambda holds the table by reference and tells the search which ids the table knows.
services::images::UserReferences user_references(const fs::path& user_dir, const services::PokemonMapper& table) {
  return services::images::find_user_references(user_dir, repository::resources::get_resources_path(),
                                                [&](std::string_view id) { return table.get(id).has_value(); });
}

// --- list ------------------------------------------------------------------------------------

int list(const Options& options) {
  const Setup here = setup(options);
  const services::PokemonMapper table = pokemon_table();
  const services::images::UserReferences found = user_references(here.user_dir, table);
  std::map<std::string, std::string> unfit;
  for (const auto& problem : found.problems) {
    // Keyed by the path relative to the user's folder with forward slashes, the form in which
    // place.file is looked up below; an absolute or native path would not match.
    unfit[fs::relative(problem.file, here.user_dir).generic_string()] = problem.reason;
  }

  fmt::print("Your references: {}{}\n\n", here.user_dir.string(), found.present ? "" : " (does not exist yet)");
  fmt::print("{:<24} {:<25} {:<25} {:<8} {:<8} {}\n", "PIECE", "REGION", "SEARCHED", "PASSES", "FROM", "SCREEN");
  for (const ReferencePlace& place : services::images::reference_places()) {
    std::string from = found.files.contains(place.file) ? "yours" : "shipped";
    // Comes second so that it overrides the line above: a user's file with a problem is reported
    // as unfit, and the shipped one is named as the source.
    if (unfit.contains(place.file)) from = "shipped (yours is unfit: " + unfit[place.file] + ")";
    fmt::print("{:<24} {:<25} {:<25} {:<8} {:<8} {}\n", place.name, region_text(place.region),
               region_text(place.searched), threshold_text(place.threshold), from, place.screen);
  }
  fmt::print("\nRegions are (top, bottom, left, right) of the 1920 × 1080 frame; a mark's is its first move slot.\n");

  std::map<std::string, int> icons;
  for (const std::string& file : found.files) {
    // The parent folder's name is the category: image/pokemon/opponent/a/0445-00.webp adds one to
    // "a".
    if (file.starts_with("image/pokemon/opponent/")) ++icons[fs::path(file).parent_path().filename().string()];
  }
  std::vector<std::string> counts;
  for (const auto name : repository::images::PokemonImageLoader::NAMES) {
    const std::string category(repository::images::PokemonImageLoader::dir_name(name));
    // Indexing creates a missing entry with value 0, so a category without user icons is still
    // listed, as 0.
    counts.push_back(fmt::format("{} {}", category, icons[category]));
  }
  fmt::print("Your opponent icons: {}\n", fmt::join(counts, ", "));
  // Opened here just to name the folder and count what it holds; the largest possible number is
  // passed so that no real limit applies.
  const app::UnknownIconStore unknown(here.user_dir / "unknown", std::numeric_limits<std::size_t>::max());
  fmt::print("Unknown icons waiting for a label in {}: {}\n", unknown.directory().string(), unknown.size());
  for (const auto& problem : found.problems) {
    fmt::print("Skipped: {}: {}\n", problem.file.string(), problem.reason);
  }
  return 0;
}

// --- cut ---------------------------------------------------------------------------------------

double grey_deviation(const cv::Mat& image) {
  cv::Scalar mean;
  cv::Scalar deviation;
  // Measured on the same grey conversion that the matching code provides, so that flatness is
  // judged on grey levels and not on colour. That image has one channel of interest, hence
  // deviation[0] below.
  cv::meanStdDev(services::images::to_match_grey(image), mean, deviation);
  return deviation[0];
}

// The per-pixel median of same-sized images: one noisy frame does not move it.
cv::Mat median_of(const std::vector<cv::Mat>& images) {
  // Takes size and type from the first image, so the list must not be empty and the images must
  // share one size and an 8-bit type; the loops read each of them as bytes at the same positions.
  cv::Mat median(images.front().size(), images.front().type());
  // One buffer for the whole run. It is refilled before each selection, so the reordering done by
  // nth_element does not matter.
  std::vector<std::uint8_t> values(images.size());
  const int channels = images.front().channels();
  for (int y = 0; y < median.rows; ++y) {
    // Walks the interleaved channel values, not pixels: a row of 10 three-channel pixels has 30
    // values, and each channel gets its own median.
    for (int x = 0; x < median.cols * channels; ++x) {
      for (std::size_t i = 0; i < images.size(); ++i) values[i] = images[i].ptr<std::uint8_t>(y)[x];
      // Puts just the middle element in its sorted place, which is cheaper than a full sort. The
      // values 10, 12, 11, 200, 13 give 12, index 2 of 5. With an even number the upper middle is
      // taken: 10, 20, 30, 40 give 30.
      std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
      median.ptr<std::uint8_t>(y)[x] = values[values.size() / 2];
    }
  }
  return median;
}

int cut(const Options& options) {
  const ReferencePlace* place = services::images::find_reference_place(options.piece);
  if (place == nullptr) {
    std::vector<std::string> names;
    for (const ReferencePlace& p : services::images::reference_places()) names.push_back(p.name);
    return usage_error(fmt::format("cut: PIECE: no piece is called '{}' (see 'list'; one of {})", options.piece,
                                   fmt::join(names, ", ")));
  }
  // The parser has limited the slot to 1 to 4; a scene piece has a single place, so a value other
  // than the default would have no meaning and is refused instead of ignored.
  if (!place->move_scene && options.slot != 1) {
    return usage_error(fmt::format("cut: --slot: {} is a scene piece; only a mark has slots", place->name));
  }
  const Setup here = setup(options);
  const support::Region region = place->in_slot(options.slot - 1);
  // The searched area moves down by as much as the region did. If the piece starts at row 400 in
  // the first slot and at row 520 in this one, the searched area shifts by 120 rows.
  const support::Region searched = place->searched.moved(region.top - place->region.top);

  // What the test sees of a region: the highlighted slot of the move selection shows its mark
  // inverted, and the test inverts it back.
  const auto looked_at = [&](const support::Frame& frame, const support::Region& cut) {
    // The clone matters because the inversion below works in place: without it, the frame could be
    // changed, and the same frame is looked at again after the reference is written.
    cv::Mat seen = support::cut(frame, cut).clone();
    // Only the command screen's marks are inverted, and only when this very slot is the
    // highlighted one in this frame; frames with another slot highlighted are taken as they are.
    // That lets both kinds be mixed in one median.
    if (place->move_scene == domains::MoveScene::COMMAND &&
        services::images::is_selected_move(frame, options.slot - 1)) {
      cv::bitwise_not(seen, seen);
    }
    return seen;
  };
  struct Cut {
    fs::path file;
    // Kept with its piece because the final report searches the wider area of the same frame.
    support::Frame frame;
    cv::Mat piece;
  };
  std::vector<Cut> cuts;
  int refused = 0;
  for (const fs::path& file : tools::frame_files(options.frames)) {
    // A frame that cannot be read is reported and counted, and the loop goes on; one bad file does
    // not spoil the cut.
    auto frame = tools::read_frame(file);
    if (!frame) {
      fmt::print("{}: refused: {}\n", file.string(), frame.error());
      ++refused;
      continue;
    }
    cv::Mat piece = looked_at(*frame, region);
    // Tested before the cut may join the others, so that a blank area does not pull the consensus.
    // A deviation of exactly 6.0 is let through.
    if (const double deviation = grey_deviation(piece); deviation < FLAT_DEVIATION) {
      fmt::print("{}: refused: the cut is flat (grey deviation {:.1f}, under {:.1f}): is this the right screen?\n",
                 file.string(), deviation, FLAT_DEVIATION);
      ++refused;
      continue;
    }
    cuts.push_back({file, *frame, std::move(piece)});
  }
  if (cuts.empty()) {
    fmt::print(stderr, "Nothing cut: no frame shows a piece at {}.\n", region_text(region));
    return 1;
  }

  // Every cut against the median of them all: one that would not pass the test against it
  // shows something else (another screen, a cursor, an animation) and is left out.
  std::vector<cv::Mat> pieces;
  // Built from every cut that passed the flatness test, before it is known which ones agree. The
  // entries of pieces stay in the order of cuts.
  for (const Cut& c : cuts) pieces.push_back(c.piece);
  const cv::Mat consensus = median_of(pieces);
  std::vector<Cut> agreeing;
  for (Cut& c : cuts) {
    const double score = services::images::match_template(c.piece, consensus);
    // Uses the piece's own threshold, so a frame is kept here on the same terms as it would later
    // be recognised.
    if (place->threshold.accepts(score)) {
      // Moves the element's contents but leaves the element in the vector, so cuts.size() below
      // still counts every cut that was compared.
      agreeing.push_back(std::move(c));
    } else {
      fmt::print("{}: refused: its cut differs from the other frames' (score {:.3f} against them, {} needed)\n",
                 c.file.string(), score, threshold_text(place->threshold));
      ++refused;
    }
  }
  // Demands more than half. Of 4 cuts, 2 that agree are refused (4 <= 4) and 3 are enough (6 > 4).
  // A single usable frame is its own median and passes if its score is accepted.
  if (agreeing.size() * 2 <= cuts.size()) {
    fmt::print(stderr, "Nothing cut: the frames disagree; give frames of {} only.\n", place->screen);
    return 1;
  }

  // The median is taken a second time without the cuts that were left out, so their pixels have no
  // share in the stored reference.
  pieces.clear();
  for (const Cut& c : agreeing) pieces.push_back(c.piece);
  const cv::Mat reference = median_of(pieces);
  const fs::path target = here.user_dir / place->file;
  fs::create_directories(target.parent_path());
  // Asked before writing; afterwards the file exists in either case and the last message would say
  // "Replaced" for a new one.
  const bool existed = fs::exists(target);
  // OpenCV stores WebP without loss when the quality is above 100, so the pixels on disk are those
  // of the median scored below.
  if (!cv::imwrite(target.string(), reference, {cv::IMWRITE_WEBP_QUALITY, 101})) {
    fmt::print(stderr, "{} cannot be written.\n", target.string());
    return 1;
  }
  for (const Cut& c : agreeing) {
    fmt::print("{}: cut; the test now scores {:.3f} ({})\n", c.file.string(),
               services::images::match_template(looked_at(c.frame, searched), reference),
               threshold_text(place->threshold));
  }
  fmt::print("{} {} from {} frame(s){}.\n", existed ? "Replaced" : "Wrote", target.string(), agreeing.size(),
             refused > 0 ? fmt::format(", {} refused", refused) : "");
  return 0;
}

// --- check -------------------------------------------------------------------------------------

// Speaks nothing: the check shows what was read, not what would be said.
class SilentNotifier : public app::notifications::TextNotifier {
 public:
  using TextNotifier::TextNotifier;

 protected:
  asio::awaitable<bool> speak(std::string /*text*/) override { co_return true; }
};

std::string team_text(const std::vector<services::RecognizedPlace>& places) {
  // An empty list means that the team was looked for and no icon place was found; a team that was
  // not read is left out by the caller.
  if (places.empty()) return "no icons";
  std::vector<std::string> entries;
  for (const auto& [match, pokemon] : places) {
    const auto& [id, score, accepted] = match.match;
    // Places count from 0 inside and from 1 in the output. Place 0 without an id and with a
    // refused score of 0.412 prints as "place1 - 0.412 NO MATCH (best candidate)".
    entries.push_back(fmt::format("place{} {} {:.3f} {}", match.placed.place + 1, id.value_or("-"), score,
                                  accepted ? "ok" : "NO MATCH (best candidate)"));
  }
  return fmt::format("{}", fmt::join(entries, ", "));
}

template <typename Map, typename Format>
std::string by_scene(const std::optional<Map>& reading, Format format) {
  // Keeps two cases apart: no map means that the step gave no reading on this frame, while an
  // empty map prints "none", a reading without entries.
  if (!reading) return "not read";
  std::vector<std::string> entries;
  // The scene's to_string is found through the type of its argument, so one template serves the
  // maps of both HP readings.
  for (const auto& [scene, value] : *reading) entries.push_back(fmt::format("{} {}", to_string(scene), format(value)));
  return entries.empty() ? "none" : fmt::format("{}", fmt::join(entries, ", "));
}

// What the check found on one frame: the frame's own scene and team, and what the pipeline read.
void print_readings(const domains::Scene& scene, const tools::FrameReadings& readings) {
  fmt::print("  scene: {}\n", domains::to_string(scene));
  for (const auto& piece : readings.pieces) {
    const auto stem = repository::images::SceneImageLoader::file_stem(piece.place.piece);
    fmt::print("  {:<24} at {:<25} {:.3f} {:<8} {}\n", stem, region_text(piece.place.searched()), piece.score,
               threshold_text(piece.place.threshold), piece.passes() ? "MATCH" : "-");
  }
  if (readings.team) fmt::print("  team: {}\n", team_text(*readings.team));
  // The opponent's HP is a ratio, so 0.5 prints as 50.0%; the ally's is a fraction and is shown as
  // its two numbers.
  fmt::print("  opponent HP: {}\n",
             by_scene(readings.opponent_hp, [](double ratio) { return fmt::format("{:.1f}%", ratio * 100); }));
  fmt::print("  ally HP: {}\n", by_scene(readings.ally_hp, [](const domains::Fraction& hp) {
               return fmt::format("{}/{}", hp.numerator, hp.denominator);
             }));
  if (readings.log) {
    fmt::print("  log: {} {}\n", domains::to_string(readings.log->type), fmt::join(readings.log->lines, " / "));
  }
}

// The effectiveness marks of the move screen that `scene` shows (none off the move screens):
// each one's best score over the four slots, as the move recogniser looks for it.
struct MarkScore {
  // Points into the list of reference places and doubles as the key of the marks map, so that list
  // must stay where it is while scores are in use.
  const ReferencePlace* place;
  double score;
  int slot;  // from 0
};

std::vector<MarkScore> score_marks(const support::Frame& frame, domains::MoveScene scene,
                                   const std::map<const ReferencePlace*, cv::Mat>& marks) {
  std::vector<MarkScore> scores;
  for (const auto& [place, mark] : marks) {
    // Skips the marks of other move screens and any whose image could not be read. A skipped mark
    // gets no score, so an unreadable one ends up among those that did not match in the summary.
    if (place->move_scene != scene || mark.empty()) continue;
    // Starts under the scores to be expected, so the first slot normally sets the best. Since the
    // comparison below is strict, a tie keeps the earlier slot.
    MarkScore best{place, -1.0, 0};
    for (int slot = 0; slot < services::images::MOVE_SLOT_COUNT; ++slot) {
      // The same shift as in cut: the searched area of the first slot, moved down by the distance
      // between the two slots.
      const support::Region searched = place->searched.moved(place->in_slot(slot).top - place->region.top);
      cv::Mat seen = support::cut(frame, searched).clone();
      // Asked for each slot anew, since at most the highlighted one needs its colours turned back
      // before it is compared with a mark stored the normal way round.
      if (scene == domains::MoveScene::COMMAND && services::images::is_selected_move(frame, slot)) {
        cv::bitwise_not(seen, seen);
      }
      if (const double score = services::images::match_template(seen, mark); score > best.score)
        best = {place, score, slot};
    }
    scores.push_back(best);
  }
  return scores;
}

int check(const Options& options) {
  Setup here = setup(options);
  // The check looks; it keeps no icons (the program and the replay keep them, once per preview).
  here.settings.resources.saves_unknown_icons = false;
  // One loop serves the engine's creation and every frame; each call runs its coroutine to the end
  // before the next step starts.
  asio::io_context loop(1);
  // Declared before the components and the pipeline, as is the OCR engine, so that both are
  // destroyed after the objects that were given them.
  SilentNotifier notifier(app::notifications::SpokenTexts::of(here.settings.bouyomichan));
  // The callback prints the notice; the check then goes on with the engine it receives, so scenes,
  // marks and icons can still be examined without Japanese text.
  const auto ocr = support::run_to_completion(loop, services::ocr::create_engine([] {
                                                fmt::print(stderr, "Japanese OCR is unavailable: no text is read.\n");
                                              }));
  app::Components components(here.settings, notifier, *ocr);
  tools::ReadingsObserver observer(components.scene_image_recognizer());
  // The readings of the other steps come from the pipeline, frame after frame as the program
  // reads them; the scene and the team are each frame's own, whatever came before it.
  app::PipelineComponents steps = components.pipeline();
  // Takes the team step out of the pipeline. The icons are instead recognised directly, further
  // down, for each frame whose own scene has an opponent team.
  steps.opponent_team = nullptr;
  app::Pipeline pipeline(steps, &observer);

  const std::vector<fs::path> files = tools::frame_files(options.paths);
  if (files.empty()) {
    fmt::print(stderr, "No frames found.\n");
    return 1;
  }
  // Each known piece is entered as false before the first frame, so one that is absent from all
  // frames still shows up in the summary. The marks get the same treatment below.
  std::map<std::string, bool> matched;  // every piece, whether it ever matched
  for (const auto& place : services::images::scene_piece_places()) {
    matched[std::string(repository::images::SceneImageLoader::file_stem(place.piece))] = false;
  }
  // The marks in use (the user's or the shipped), and whether each ever matched.
  const repository::resources::ResourceDirectory root =
      components.user_references().over(repository::resources::get_resources_path());
  std::map<const ReferencePlace*, cv::Mat> marks;
  std::map<std::string, bool> marks_matched;
  for (const ReferencePlace& place : services::images::reference_places()) {
    if (!place.move_scene) continue;
    // Reads the file that the program would use, the user's where there is one and the shipped one
    // otherwise. The key is the address of the list entry, which the loop must therefore take by
    // reference.
    marks[&place] = cv::imread(root.file(place.file).string(), cv::IMREAD_COLOR);
    marks_matched[place.name] = false;
  }
  int unreadable = 0;
  int places = 0;
  int unknown = 0;
  for (const fs::path& file : files) {
    auto frame = tools::read_frame(file);
    if (!frame) {
      fmt::print(stderr, "{}: skipped: {}\n", file.string(), frame.error());
      ++unreadable;
      continue;
    }
    // Must come before the frame is handled: the pipeline reports to the observer while it runs,
    // and readings() afterwards collects what belongs to this frame.
    observer.start(*frame);
    // A failure in one step does not end the check. The frame still gets its scene, its team and
    // whatever the observer had collected, and it does not count as unreadable.
    try {
      support::run_to_completion(loop, pipeline.handle(*frame));
    } catch (const std::exception& error) {
      fmt::print(stderr, "{}: its processing failed: {}\n", file.string(), error.what());
    }
    // A new detector for each frame, so that no earlier frame influences the scene shown; the
    // pipeline above keeps its state from frame to frame.
    const domains::Scene scene = services::scenes::SceneDetector(components.scene_image_recognizer()).detect(*frame);
    tools::FrameReadings readings = observer.readings();
    // Clears the field so that it can hold just the direct reading below, and stays empty on
    // scenes without an opponent team.
    readings.team.reset();
    if (scene.has_opponent_team()) readings.team = components.pokemon_recognizer().recognize_places(*frame);
    fmt::print("{}:\n", file.string());
    print_readings(scene, readings);
    for (const auto& piece : readings.pieces) {
      // Matches are gathered over the whole run: a piece is set to true once and not set back by
      // later frames that lack it.
      if (piece.passes())
        matched[std::string(repository::images::SceneImageLoader::file_stem(piece.place.piece))] = true;
    }
    if (const auto move_scene = tools::shown_move_scene(scene)) {
      // Runs on move screens alone; on other scenes the marks are neither scored nor printed.
      for (const MarkScore& mark : score_marks(*frame, *move_scene, marks)) {
        const bool passes = mark.place->threshold.accepts(mark.score);
        fmt::print("  {:<24} at slot {}        {:.3f} {:<8} {}\n", mark.place->name, mark.slot + 1, mark.score,
                   threshold_text(mark.place->threshold), passes ? "MATCH" : "-");
        if (passes) marks_matched[mark.place->name] = true;
      }
    }
    if (readings.team) {
      // Counts icon places, not different Pokemon: the same unknown icon in three frames adds
      // three to both totals.
      places += static_cast<int>(readings.team->size());
      unknown += static_cast<int>(std::count_if(readings.team->begin(), readings.team->end(),
                                                [](const auto& place) { return !place.match.match.accepted; }));
    }
  }

  std::vector<std::string> never;
  for (const auto& [name, seen] : matched) {
    if (!seen) never.push_back(name);
  }
  // Frames that could not be read are taken off: 12 files with 2 unreadable give 10. Frames whose
  // processing failed are still included.
  fmt::print("\nSummary over {} frame(s):\n", files.size() - static_cast<std::size_t>(unreadable));
  fmt::print("  pieces that never matched: {}\n", never.empty() ? "none" : fmt::format("{}", fmt::join(never, ", ")));
  std::vector<std::string> marks_never;
  for (const auto& [name, seen] : marks_matched) {
    if (!seen) marks_never.push_back(name);
  }
  fmt::print("  marks that never matched: {}\n",
             marks_never.empty() ? "none" : fmt::format("{}", fmt::join(marks_never, ", ")));
  fmt::print("  icon places that matched no reference: {} of {}\n", unknown, places);
  if (unknown > 0) {
    fmt::print("  (the program and arenavox-sv-replay keep those icons in {} for 'label')\n",
               (here.user_dir / "unknown").string());
  }
  // The status tells whether every file could be read. Pieces, marks or icons without a match do
  // not change it.
  return unreadable == 0 ? 0 : 1;
}

// --- label -------------------------------------------------------------------------------------

bool is_image_id(const std::string& id) {
  // Four digits, a hyphen and two digits, with nothing before or after, since regex_match needs
  // the whole text. The id therefore brings no folder separator into the file name made from it.
  // Static, so it is compiled once.
  static const std::regex pattern(R"(\d{4}-\d{2})");
  return std::regex_match(id, pattern);
}

// Whether `path` lies inside `directory`, once both are made absolute and their ".." resolved.
bool inside(const fs::path& path, const fs::path& directory) {
  // weakly_canonical accepts paths whose last parts do not exist yet, which is needed because the
  // target is checked before its folders are made.
  const fs::path target = fs::weakly_canonical(fs::absolute(path));
  const fs::path base = fs::weakly_canonical(fs::absolute(directory));
  // Compares whole path components, not characters, so /a/refs-old is not taken to be inside
  // /a/refs. The path is inside when the base runs out first; the directory itself also counts.
  const auto [end, _] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  return end == base.end();
}

int label(const Options& options) {
  if (!is_image_id(options.id)) {
    return usage_error(fmt::format("label: ID: '{}' is not an image id (NNNN-FF, such as 0445-00)", options.id));
  }
  using repository::images::PokemonImageLoader;
  std::optional<PokemonImageLoader::Name> category;
  // A category given by the user is resolved before settings and table are loaded, so a misspelt
  // name fails early. It is compared with the folder name, the same word that list prints.
  if (options.category) {
    for (const auto name : PokemonImageLoader::NAMES) {
      if (PokemonImageLoader::dir_name(name) == *options.category) category = name;
    }
    if (!category) return usage_error(fmt::format("label: --category: no category '{}'", *options.category));
  }
  const Setup here = setup(options);
  const services::PokemonMapper table = pokemon_table();
  const std::optional<domains::Pokemon> pokemon = table.get(options.id);
  if (!pokemon) return usage_error(fmt::format("label: ID: {} is not in the Pokemon table", options.id));
  if (!category) {
    // The category of the shipped icon of the id, which the user's then replaces.
    const fs::path shipped = repository::resources::get_resources_path() / "image/pokemon";
    // The loop looks through every category and does not stop at a hit; if more than one held the
    // id, the last in NAMES would be taken.
    for (const auto name : PokemonImageLoader::NAMES) {
      if (fs::exists(shipped / PokemonImageLoader::relative_directory(name) / (options.id + ".webp"))) category = name;
    }
    if (!category) {
      return usage_error(fmt::format("label: --category: no shipped icon has id {}; say which category", options.id));
    }
  }

  auto icon = [&]() -> std::optional<cv::Mat> {
    std::error_code error;
    // The form with an error code does not throw when the path cannot be examined, so such a path
    // ends in the same message as a file that is no image.
    if (!fs::is_regular_file(options.icon, error)) return std::nullopt;
    // Converts to three 8-bit channels, whatever the file holds.
    cv::Mat image = cv::imread(options.icon.string(), cv::IMREAD_COLOR);
    return image.empty() ? std::nullopt : std::optional(image);
  }();
  if (!icon) {
    fmt::print(stderr, "{}: not an image that can be read\n", options.icon.string());
    return 1;
  }
  // The size must fit exactly, because the margin and the scaling below assume the cut-out of an
  // icon place; a screenshot or a resized icon would give a reference at the wrong scale.
  if (icon->cols != services::images::ICON_PLACE_WIDTH || icon->rows != services::images::ICON_PLACE_HEIGHT) {
    fmt::print(stderr, "{}: {} × {} pixels is not the cut-out of an icon place ({} × {}, as the program keeps them)\n",
               options.icon.string(), icon->cols, icon->rows, services::images::ICON_PLACE_WIDTH,
               services::images::ICON_PLACE_HEIGHT);
    return 1;
  }

  const fs::path relative =
      fs::path("image/pokemon") / PokemonImageLoader::relative_directory(*category) / (options.id + ".webp");
  const fs::path target = here.user_dir / relative;
  if (!inside(target, here.user_dir)) {  // never, with an id and a category checked as above
    fmt::print(stderr, "{} would lie outside {}; nothing written\n", target.string(), here.user_dir.string());
    return 1;
  }
  // Without --replace the user's earlier icon is left untouched, and the kept icon stays where it
  // was.
  if (fs::exists(target) && !options.replace) {
    fmt::print(stderr, "{} exists already; give --replace to put this icon in its place\n", target.string());
    return 1;
  }
  // Without the place's edges, scaled so that the first team-preview ratio gives it back at the
  // size it was cut at.
  const cv::Mat inner =
      (*icon)(cv::Rect(ICON_MARGIN, ICON_MARGIN, icon->cols - 2 * ICON_MARGIN, icon->rows - 2 * ICON_MARGIN));
  // Dividing by the ratio undoes the shrinking done when matching. With a margin of 2, a place 100
  // wide leaves 96; were the ratio 0.8, the reference would be 120 wide, and 120 × 0.8 is 96
  // again. Sizes are rounded to the nearest pixel.
  const double ratio = services::images::LARGEST_ICON_RATIO;
  cv::Mat reference;
  cv::resize(
      inner, reference,
      cv::Size(static_cast<int>(std::lround(inner.cols / ratio)), static_cast<int>(std::lround(inner.rows / ratio))), 0,
      0, cv::INTER_CUBIC);
  // Applies the fitness check for references before anything is written, so a refused icon leaves
  // no file behind and does not overwrite an older one.
  if (const auto unfit = services::images::unfit_reference(relative.generic_string(), reference)) {
    fmt::print(stderr, "{}: {}\n", options.icon.string(), *unfit);
    return 1;
  }
  fs::create_directories(target.parent_path());
  if (!cv::imwrite(target.string(), reference, {cv::IMWRITE_WEBP_QUALITY, 101})) {
    fmt::print(stderr, "{} cannot be written\n", target.string());
    return 1;
  }
  // A kept unknown icon has found its id: it leaves the folder of those waiting for one.
  const fs::path unknown = here.user_dir / "unknown";
  // Reached only after the reference has been written. Both conditions must hold: the icon lies in
  // the unknown folder and has a name the store recognises as its own. An icon taken from
  // elsewhere is read but not deleted.
  if (inside(options.icon, unknown) && app::UnknownIconStore::place_of(options.icon.filename().string())) {
    fs::remove(options.icon);
  }
  fmt::print("Filed {} as {} ({}); the program uses it from its next start.\n", options.icon.string(), target.string(),
             pokemon->name);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app(
      "The user's own references: list them, cut them from saved frames, check them on saved frames, "
      "and label the unknown icons the program kept.",
      "arenavox-sv-references");
  app.add_option("-c,--config", options.config,
                 "the settings file whose [resources] user_dir names your folder (default: settings.toml here, if "
                 "there is one)")
      ->type_name("SETTINGS_TOML")
      ->check(CLI::ExistingFile);
  app.add_option("--user-dir", options.user_dir, "your folder of references, whatever the settings say")
      ->type_name("DIR");
  // Exactly one subcommand is required, so exactly one of the four branches below runs.
  app.require_subcommand(1);

  CLI::App* list_command = app.add_subcommand(
      "list", "every scene piece and mark with its region, the screen it comes from and whether it is yours");

  CLI::App* cut_command =
      app.add_subcommand("cut", "cut a piece from saved frames into your folder (the median of the frames that agree)");
  cut_command->add_option("PIECE", options.piece, "the piece's name, as 'list' shows it")->required();
  cut_command
      ->add_option("FRAME", options.frames,
                   "saved frames (JPEG or PNG, 1920 × 1080) of the screen that shows it, or folders of them")
      ->required();
  // The range keeps slot - 1 within 0 to 3 for the code that picks the slot's region.
  cut_command->add_option("--slot", options.slot, "for a mark: the move slot to cut it from, 1 to 4")
      ->check(CLI::Range(1, 4));

  CLI::App* check_command =
      app.add_subcommand("check", "run the recognisers over saved frames and show, per frame, what each one saw");
  check_command->add_option("PATH", options.paths, "saved frames, or folders of them (in order of their names)")
      ->required();

  CLI::App* label_command = app.add_subcommand("label", "file a kept unknown icon as your reference icon of a Pokemon");
  label_command->add_option("ICON", options.icon, "a kept icon (your folder's unknown/*.png)")->required();
  label_command->add_option("ID", options.id, "the image id it shows: NNNN-FF, as in the Pokemon table")->required();
  label_command->add_option("--category", options.category,
                            "the category to file it under (default: that of the shipped icon of the id)");
  label_command->add_flag("--replace", options.replace, "replace your icon of that id if you have one");

  // A value means that parsing has settled the run already, and main returns it before logging is
  // set up or a command starts.
  if (const std::optional<int> status = tools::parse_command_line(app, argc, argv)) return *status;

  support::configure_logging({.debug = support::is_debug_enabled(std::getenv("_ARNVX_DEBUG"))});
  // Keeps OpenCV's own warnings, for instance about a file it cannot open, out of the output; the
  // commands report such files themselves.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  int status = EXIT_USAGE;
  try {
    // Each command returns its status instead of exiting, so its local objects are destroyed
    // before the process is ended below.
    if (list_command->parsed()) status = list(options);
    if (cut_command->parsed()) status = cut(options);
    if (check_command->parsed()) status = check(options);
    if (label_command->parsed()) status = label(options);
  } catch (const std::exception& error) {  // a ConfigurationError among them: the settings' message
    // Failures that a command does not handle itself end here with their message alone and status
    // 1, distinct from the usage status.
    fmt::print(stderr, "{}\n", error.what());
    status = 1;
  }
  tools::end_process(status);  // the OCR recogniser of 'check' lives to the end
}
