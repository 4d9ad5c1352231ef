/*
 * Builds one table of where each scene piece and effectiveness mark lies, and uses it to decide
 * which files of the user's folder may stand in for shipped references. The table is made on first
 * use and then shared by the lookups by name, the size checks and the folder search. The search
 * walks a fixed set of folders, tests each file by name, size on disk, decoding and pixel size,
 * and gathers accepted paths and problems in one UserReferences. That result then yields the
 * layered resource directory and the log lines, where an empty directory means that none was
 * configured.
 */
#include "services/images/references.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <regex>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <spdlog/spdlog.h>

#include "repository/images.hpp"
#include "repository/pokemon_images.hpp"

namespace arenavox::services::images {

namespace {

namespace fs = std::filesystem;
using domains::Effectiveness;
using domains::MoveScene;
using Name = repository::images::SceneImageLoader::Name;
using Category = repository::images::PokemonImageLoader::Name;

// The mark of move slot 0 on each move screen; the slots lie item_height rows apart.
constexpr Region COMMAND_MARK_REGION{667, 693, 1485, 1511};
// Both mark regions measure 26 × 26 (413 − 387 and 1579 − 1553 here), so one size rule serves the
// marks of either screen.
constexpr Region POKEMON_MARK_REGION{387, 413, 1553, 1579};
constexpr Threshold MARK_THRESHOLD{0.8, false};

// More problems than this are summed up in one line, so that a folder of junk cannot flood the log.
constexpr std::size_t LOGGED_PROBLEMS = 50;

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new piece that still needs its text.
std::string screen_of(Name piece) {
  switch (piece) {
    case Name::SELECTION_TIMER:
      return "team selection: the countdown timer";
    case Name::SELECTION_BUTTON:
      return "team selection: the completion button";
    case Name::SELECTION_COMPLETE:
      return "selection complete: the banner";
    case Name::ICON_ESCAPE_RIGHT_HALF:
      return "command: the right half of the escape icon";
    case Name::ICON_BUTTON_Y:
      return "move selection: the Y button icon (centre bottom)";
    case Name::ABILITY_LABEL:
      return "Pokemon screen of the command phase: the ability label";
    case Name::CANCELING_YES:
      return "cancel dialog with the cursor on yes: the yes button";
    case Name::CANCELING_NO:
      return "cancel dialog with the cursor on no: the no button";
    case Name::STATUS_01:
      return "status view, first page: its header";
    case Name::STATUS_02:
      return "status view, second page: its header";
    case Name::STATUS_03:
      return "status view, third page: its header";
    case Name::ICON_BUTTON_B:
      return "Pokemon screen: the B button icon (right bottom)";
  }
  // Reached only by a value that has no case above.
  return {};
}

// Scene pieces come first, then the marks scene by scene; callers that walk the table see this
// order.
std::vector<ReferencePlace> make_places() {
  std::vector<ReferencePlace> places;
  for (const ScenePiecePlace& place : scene_piece_places()) {
    const std::string stem(repository::images::SceneImageLoader::file_stem(place.piece));
    // A piece listed at several places keeps the first one only, so the order of
    // scene_piece_places() decides which region and threshold the table holds for it.
    const bool seen = std::any_of(places.begin(), places.end(), [&](const auto& p) { return p.name == stem; });
    if (seen) continue;  // the B icon's second place
    places.push_back({.name = stem,
                      .file = "image/scene/" + repository::images::SceneImageLoader::file_name(place.piece),
                      .screen = screen_of(place.piece),
                      .region = place.piece_region(),
                      .searched = place.searched(),
                      .threshold = place.threshold,
                      .scene_piece = place.piece,
                      .move_scene = std::nullopt});
  }
  // All marks of one scene share the region of slot 0; they differ in file, name and description.
  // Other slots are derived from it through in_slot.
  for (const MoveScene scene : domains::ALL_MOVE_SCENES) {
    for (const Effectiveness effectiveness : domains::ALL_EFFECTIVENESS) {
      const std::string relative = repository::images::MoveImageLoader::relative_file(scene, effectiveness);
      const Region region = mark_region(scene, 0);
      // Cuts the last five characters without looking at them, so relative_file must end in
      // ".webp": the 28 characters of "command/super-effective.webp" become the 23 of
      // "command/super-effective".
      places.push_back({.name = relative.substr(0, relative.size() - std::string_view(".webp").size()),
                        .file = "image/move/" + relative,
                        .screen = fmt::format("{}: the '{}' mark of a move (first slot)",
                                              scene == MoveScene::COMMAND ? "move selection" : "Pokemon screen",
                                              domains::file_name(effectiveness)),
                        .region = region,
                        .searched = region.widened(MARK_BUFFER),
                        .threshold = MARK_THRESHOLD,
                        .scene_piece = std::nullopt,
                        .move_scene = scene});
    }
  }
  return places;
}

// The whole stem has to match, not a part of it: "0445-00" passes, "0445-0" and "0445-00-b" do
// not. The pattern is static because compiling a regex for each file would be wasteful.
bool is_image_id(std::string_view stem) {
  static const std::regex id(R"(\d{4}-\d{2})");
  return std::regex_match(stem.begin(), stem.end(), id);
}

// cv::resize's own rounding of a scaled size.
int scaled(int length, double ratio) { return static_cast<int>(std::lround(length * ratio)); }

// With the present constants, heights of 52 to 161 and widths of 59 to 183 pixels pass. A height
// of 161 scales to 90.16, rounded to 90, and fits; 162 gives 90.72, rounded to 91, and is refused.
// One side out of range is enough to refuse the icon.
std::optional<std::string> unfit_icon(const cv::Mat& image) {
  if (scaled(image.rows, SMALLEST_ICON_RATIO) > ICON_PLACE_HEIGHT ||
      scaled(image.cols, SMALLEST_ICON_RATIO) > ICON_PLACE_WIDTH) {
    // The message gives width before height, while the tests take rows first; keep the arguments
    // in that order.
    return fmt::format("{} × {} pixels is too large: scaled by {} it must fit the {} × {} icon place", image.cols,
                       image.rows, SMALLEST_ICON_RATIO, ICON_PLACE_WIDTH, ICON_PLACE_HEIGHT);
  }
  // Doubling the scaled side instead of halving the place keeps the comparison in whole numbers. A
  // height of 52 scales to 45, and 90 is not below 90, so it passes; 51 scales to 44, and 88 is
  // too small.
  if (scaled(image.rows, LARGEST_ICON_RATIO) * 2 < ICON_PLACE_HEIGHT ||
      scaled(image.cols, LARGEST_ICON_RATIO) * 2 < ICON_PLACE_WIDTH) {
    return fmt::format("{} × {} pixels is too small: scaled by {} it must fill half the {} × {} icon place", image.cols,
                       image.rows, LARGEST_ICON_RATIO, ICON_PLACE_WIDTH, ICON_PLACE_HEIGHT);
  }
  return std::nullopt;
}

// The two limits come from different regions: the upper one from the searched region, since a
// template larger than the picture it is matched in cannot be used, the lower one from the piece's
// own place. A mark with a 26 × 26 place may thus be as small as 13 × 13, but not 12 × 12.
std::optional<std::string> unfit_piece(const ReferencePlace& place, const cv::Mat& image) {
  const Region& searched = place.searched;
  if (image.rows > searched.height() || image.cols > searched.width()) {
    return fmt::format("{} × {} pixels is too large: it must fit the {} × {} region its test looks in", image.cols,
                       image.rows, searched.width(), searched.height());
  }
  if (image.rows * 2 < place.region.height() || image.cols * 2 < place.region.width()) {
    return fmt::format("{} × {} pixels is too small: it must cover half its {} × {} place", image.cols, image.rows,
                       place.region.width(), place.region.height());
  }
  return std::nullopt;
}

// The file's size when it is a regular file small enough to read, else why not.
std::optional<std::string> unfit_file(const fs::path& file, std::uintmax_t limit) {
  // The overloads that take an error code report failure through it instead of throwing, which
  // lets one bad file become a problem while the search goes on.
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return "not a regular file";
  const std::uintmax_t size = fs::file_size(file, error);
  if (error) return "its size cannot be read: " + error.message();
  if (size > limit) return fmt::format("{} bytes is far more than a reference needs (at most {})", size, limit);
  return std::nullopt;
}

// OpenCV signals failure in two ways, an empty matrix or an exception; both become an empty matrix
// here, so callers have a single test to make. IMREAD_COLOR gives three channels whatever the file
// holds.
cv::Mat read_image(const fs::path& file) {
  try {
    return cv::imread(file.string(), cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    return {};
  }
}

// Serves one search: the helpers add to found_ as they go, and find() moves it out, which is why
// it can only be called on an rvalue.
class Finder {
 public:
  Finder(fs::path directory, fs::path shipped_root, const std::function<bool(std::string_view)>& is_known_id)
      : shipped_root_(std::move(shipped_root)), is_known_id_(is_known_id) {
    found_.directory = std::move(directory);
  }

  UserReferences find() && {
    std::error_code error;
    if (!fs::exists(found_.directory, error)) return std::move(found_);
    // Set before the folder test, so that a plain file at this path counts as present and is
    // reported as a problem, not as missing.
    found_.present = true;
    if (!fs::is_directory(found_.directory, error)) {
      problem(found_.directory, "not a folder");
      return std::move(found_);
    }
    // A `take` that refuses everything marks a folder that holds only other folders: any loose
    // file in it becomes a problem.
    look_in("image", {"scene", "move", "pokemon"}, [](const std::string&) { return false; });
    look_in("image/scene", {}, [this](const std::string& relative) { return image_file(relative); });
    // These names must equal what folder_name gives for the scenes; a scene folder missing from
    // the list would be reported as a problem here and still be searched below.
    look_in("image/move", {"command", "pokemon"}, [](const std::string&) { return false; });
    for (const MoveScene scene : domains::ALL_MOVE_SCENES) {
      look_in("image/move/" + std::string(domains::folder_name(scene)), {},
              [this](const std::string& relative) { return image_file(relative); });
    }
    look_in("image/pokemon", {"opponent"}, [](const std::string&) { return false; });
    // One list serves both as the folders allowed in "opponent" and as the folders to search, so
    // the two cannot drift apart.
    std::vector<std::string> categories;
    for (const Category category : repository::images::PokemonImageLoader::NAMES) {
      categories.emplace_back(repository::images::PokemonImageLoader::dir_name(category));
    }
    look_in("image/pokemon/opponent", categories, [](const std::string&) { return false; });
    for (const std::string& category : categories) {
      look_in("image/pokemon/opponent/" + category, {}, [this](const std::string& relative) { return icon(relative); });
    }
    look_in("np", {}, [this](const std::string& relative) { return model(relative); });
    return std::move(found_);
  }

 private:
  // Takes the files of one folder of the user's directory: `take` checks each (false: not a
  // reference); `folders` are the folders it may hold.
  template <typename Take>
  void look_in(const std::string& folder, const std::vector<std::string>& folders, const Take& take) {
    const fs::path path = found_.directory / folder;
    std::error_code error;
    // A missing folder is no problem, as the user may supply only some kinds of reference.
    if (!fs::exists(path, error)) return;
    if (!fs::is_directory(path, error)) {
      problem(path, "not a folder");
      return;
    }
    fs::directory_iterator it(path, error);
    if (error) {
      problem(path, "cannot be listed: " + error.message());
      return;
    }
    // The iterator becomes the end iterator when an increment fails, which ends the loop. The body
    // reuses `error`, but each increment sets or clears it anew, so the test after the loop sees
    // the outcome of the last one.
    for (; it != fs::directory_iterator(); it.increment(error)) {
      const std::string name = it->path().filename().string();
      // Joined with "/" by hand, not through a path, so that the text compares equal to
      // ReferencePlace::file on every platform.
      const std::string relative = folder + "/" + name;
      // Skips by name alone: a plain file called "move" in "image" passes silently here and is
      // reported as not a folder when "image/move" has its turn.
      if (std::find(folders.begin(), folders.end(), name) != folders.end()) continue;  // looked in on its own
      if (it->is_directory(error)) {
        problem(it->path(), "not a folder of references");
      } else if (!take(relative)) {
        problem(it->path(), "not a reference the program uses here");
      }
    }
    if (error) problem(path, "cannot be listed to its end: " + error.message());
  }

  // Returns false only when no place has this file, which leaves the report to look_in. An unfit
  // image returns true, because check_image has already recorded its reason and a second problem
  // would be misleading.
  bool image_file(const std::string& relative) {
    const ReferencePlace* place = nullptr;
    for (const ReferencePlace& p : reference_places()) {
      if (p.file == relative) place = &p;
    }
    if (place == nullptr) return false;
    check_image(relative, [place](const cv::Mat& image) { return unfit_piece(*place, image); });
    return true;
  }

  // Goes from cheap to costly: the name, then the Pokemon table, then decoding. The extension is
  // compared exactly, so ".WEBP" is refused.
  bool icon(const std::string& relative) {
    const fs::path name(relative);
    if (name.extension() != ".webp") return false;
    const std::string id = name.stem().string();
    if (!is_image_id(id)) return false;
    if (!is_known_id_(id)) {
      problem(found_.directory / relative, "id " + id + " is not in the Pokemon table");
      // True although the file is not accepted: its problem is recorded, and false would make
      // look_in add another.
      return true;
    }
    check_image(relative, unfit_icon);
    return true;
  }

  bool model(const std::string& relative) {
    if (relative != "np/terastal-omen.npz" && relative != "np/tera-type.npz") return false;
    if (const auto unfit = unfit_file(found_.directory / relative, MAX_MODEL_FILE_BYTES)) {
      problem(found_.directory / relative, *unfit);
    } else {
      accept(relative);
    }
    return true;
  }

  // Each file ends as exactly one problem or one accepted reference. The size on disk is tested
  // before decoding, so an oversized file is never loaded, and the empty test comes before
  // `unfit`, which would otherwise call an unreadable image too small.
  template <typename Unfit>
  void check_image(const std::string& relative, const Unfit& unfit) {
    const fs::path file = found_.directory / relative;
    if (const auto bad_file = unfit_file(file, MAX_REFERENCE_FILE_BYTES)) {
      problem(file, *bad_file);
      return;
    }
    const cv::Mat image = read_image(file);
    if (image.empty()) {
      problem(file, "not an image that can be read");
      return;
    }
    if (const auto bad_image = unfit(image)) {
      problem(file, *bad_image);
      return;
    }
    accept(relative);
  }

  // Adds one path and raises `replacing` by at most one, and each file is visited once, so
  // `replacing` stays within files.size(); log_user_references relies on that when it subtracts.
  void accept(const std::string& relative) {
    found_.files.insert(relative);
    std::error_code error;
    if (fs::exists(shipped_root_ / relative, error)) ++found_.replacing;
  }

  void problem(const fs::path& file, std::string reason) { found_.problems.push_back({file, std::move(reason)}); }

  fs::path shipped_root_;
  // Only a reference: the caller's function must outlive the Finder, as it does when both live
  // within one call of find_user_references.
  const std::function<bool(std::string_view)>& is_known_id_;
  UserReferences found_;
};

}  // namespace

// The static vector is built once, even when threads race to the first call, and does not change
// afterwards. Spans, and pointers from find_reference_place, therefore stay valid while the
// program runs.
std::span<const ReferencePlace> reference_places() {
  static const std::vector<ReferencePlace> places = make_places();
  return places;
}

// Gives null for an unknown name, so the result needs a test before use.
const ReferencePlace* find_reference_place(std::string_view name) {
  for (const ReferencePlace& place : reference_places()) {
    if (place.name == name) return &place;
  }
  return nullptr;
}

// Any scene but COMMAND takes the Pokemon screen's region. `slot` is not checked; slot 2 moves the
// first region by twice the item height.
Region mark_region(MoveScene scene, int slot) {
  const Region& first = scene == MoveScene::COMMAND ? COMMAND_MARK_REGION : POKEMON_MARK_REGION;
  return first.moved(domains::item_height(scene) * slot);
}

// For a mark, `region` is already that of slot 0, so the result equals mark_region for the same
// scene and slot. A scene piece ignores `slot`.
Region ReferencePlace::in_slot(int slot) const {
  return move_scene ? region.moved(domains::item_height(*move_scene) * slot) : region;
}

// An icon is recognised by its folder prefix alone; its id and category are not examined here. The
// size rules are those of the folder search, so both judge an image alike.
std::optional<std::string> unfit_reference(std::string_view relative, const cv::Mat& image) {
  if (relative.starts_with("image/pokemon/opponent/")) return unfit_icon(image);
  for (const ReferencePlace& place : reference_places()) {
    if (place.file == relative) return unfit_piece(place, image);
  }
  return "not a reference the program uses";
}

// Passes the accepted files along with the directory, so that those found unfit are not among
// them.
repository::resources::ResourceDirectory UserReferences::over(const fs::path& shipped_root) const {
  if (directory.empty()) return {shipped_root};
  return {shipped_root, directory, files};
}

UserReferences find_user_references(const fs::path& directory, const fs::path& shipped_root,
                                    const std::function<bool(std::string_view)>& is_known_id) {
  if (directory.empty()) return {};
  return Finder(directory, shipped_root, is_known_id).find();
}

void log_user_references(const UserReferences& references) {
  // With 53 problems, 50 get a line of their own and the next warning counts the remaining 3; with
  // exactly 50 there is no such line.
  for (std::size_t i = 0; i < references.problems.size() && i < LOGGED_PROBLEMS; ++i) {
    const UserReferenceProblem& problem = references.problems[i];
    spdlog::warn("User reference {} skipped: {}", problem.file.string(), problem.reason);
  }
  if (references.problems.size() > LOGGED_PROBLEMS) {
    spdlog::warn("{} more files of the user's references skipped", references.problems.size() - LOGGED_PROBLEMS);
  }
  if (references.directory.empty()) {
    spdlog::info("No references come from the user: no folder of them is set");
    return;
  }
  if (!references.present) {
    spdlog::info("No references come from the user: {} does not exist", references.directory.string());
    return;
  }
  // Files that replace nothing count as new: 7 accepted with 5 replacing gives 2 new.
  spdlog::info("{} references come from the user ({} replace shipped ones, {} are new) in {}", references.files.size(),
               references.replacing, references.files.size() - references.replacing, references.directory.string());
}

}  // namespace arenavox::services::images
