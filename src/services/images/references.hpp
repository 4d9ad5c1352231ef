#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "domains/moves.hpp"
#include "repository/resources.hpp"
#include "services/images/scenes.hpp"

namespace arenavox::services::images {

// A reference piece of the battle screens or an effectiveness mark: where it lies on its screen
// and where its test looks for it. What the user cuts from their own frames to replace it.
struct ReferencePlace {
  std::string name;  // "selection-timer", "command/super-effective"
  std::string file;  // below the resource root: "image/scene/selection-timer.webp"
  std::string screen;
  Region region;    // where the piece lies on that screen
  Region searched;  // the region its test matches it in; the piece must fit inside
  Threshold threshold;
  std::optional<repository::images::SceneImageLoader::Name> scene_piece;  // absent for a mark
  std::optional<domains::MoveScene> move_scene;                           // of a mark

  // Where the piece lies in move slot `slot` (0 to 3) for a mark; the region for a scene piece.
  Region in_slot(int slot) const;
};

// The effectiveness mark of move slot `slot` (0 to 3) of `scene`; its test widens it by
// MARK_BUFFER, for slots drawn a little off place.
Region mark_region(domains::MoveScene scene, int slot);
inline constexpr int MARK_BUFFER = 5;

// Every scene piece (one place each; the B icon at the right bottom) and every effectiveness
// mark (in the first move slot), in the order of the tests.
std::span<const ReferencePlace> reference_places();
const ReferencePlace* find_reference_place(std::string_view name);

// Bounds of a user's opponent icon: scaled by the smallest team-preview ratio it must still fit
// the icon place, and by the largest it must fill at least half of it.
inline constexpr int ICON_PLACE_HEIGHT = 90;
inline constexpr int ICON_PLACE_WIDTH = 102;
inline constexpr double LARGEST_ICON_RATIO = 0.86;
inline constexpr double SMALLEST_ICON_RATIO = 0.56;
// The size the user's icons are stored at: the size of a shipped one, which the largest ratio
// turns back into the size of the icon place (less a pixel).
inline constexpr int USER_ICON_HEIGHT = 104;
inline constexpr int USER_ICON_WIDTH = 118;

// No reference file is anywhere near this large; a larger one is not read at all.
inline constexpr std::uintmax_t MAX_REFERENCE_FILE_BYTES = 4 * 1024 * 1024;
// A model archive may be larger.
inline constexpr std::uintmax_t MAX_MODEL_FILE_BYTES = 256 * 1024 * 1024;

// Why `image`, read from a user's file, cannot stand for the reference at `relative` ("image/
// scene/status-01.webp", "image/pokemon/opponent/major/0445-00.webp"); absent when it can.
std::optional<std::string> unfit_reference(std::string_view relative, const cv::Mat& image);

struct UserReferenceProblem {
  std::filesystem::path file;
  std::string reason;
};

// The user's own references that the program uses, and what it found unfit.
struct UserReferences {
  std::filesystem::path directory;  // empty: none was configured
  bool present = false;             // whether the directory exists
  std::set<std::string> files;      // relative to the directory, with "/" between their parts
  std::size_t replacing = 0;        // of those, the files that replace a shipped one
  std::vector<UserReferenceProblem> problems;

  // The resource root `shipped_root` with these files over it.
  repository::resources::ResourceDirectory over(const std::filesystem::path& shipped_root) const;
};

// Looks through the user's directory, laid out as the resource root, for files that replace or
// add to the shipped references: the scene pieces, the effectiveness marks, the opponent icons
// (an id of the Pokémon table, `is_known_id`) and the two model files. Each file is checked for
// its place (an image of a fitting size; a model file of a sane size, its contents being checked
// when it is loaded); an unfit one is a problem, and so is a file of those folders that is no
// reference at all. Never fails: a missing directory has no references, an unreadable one is a
// problem. Only the folders of references are listed, so anything else in the directory (the
// unknown icons kept for labelling, say) costs nothing.
UserReferences find_user_references(const std::filesystem::path& directory, const std::filesystem::path& shipped_root,
                                    const std::function<bool(std::string_view)>& is_known_id);

// Logs each problem at WARNING with its path, and at INFO how many references come from the user.
void log_user_references(const UserReferences& references);

}  // namespace arenavox::services::images
