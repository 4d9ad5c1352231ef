#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domains/cursors.hpp"
#include "domains/general.hpp"

namespace arenavox::domains {

// The effectiveness mark beside a move, in the order recognition tries them.
enum class Effectiveness : std::uint8_t { SUPER_EFFECTIVE = 1, EFFECTIVE, NOT_EFFECTIVE, NO_EFFECT };

inline constexpr std::array<Effectiveness, 4> ALL_EFFECTIVENESS = {
    Effectiveness::SUPER_EFFECTIVE, Effectiveness::EFFECTIVE, Effectiveness::NOT_EFFECTIVE, Effectiveness::NO_EFFECT};

std::string_view to_string(Effectiveness effectiveness);
// The name of the template image: "super-effective", "effective", "not-effective", "no-effect".
std::string_view file_name(Effectiveness effectiveness);

struct Move {
  std::string name;
  std::optional<Effectiveness> effectiveness;
  std::optional<Fraction> pp;
  bool selected = false;

  friend bool operator==(const Move&, const Move&) = default;
};

// The four move slots, top to bottom; an entry is absent when its name was not read.
class Moves {
 public:
  explicit Moves(std::vector<std::optional<Move>> items);

  const std::vector<std::optional<Move>>& items() const { return items_; }
  // The first present and selected entry, with its index counting absent entries too.
  std::optional<Cursor<Move>> cursor() const;

 private:
  std::vector<std::optional<Move>> items_;
};

// The screen on which moves are listed.
enum class MoveScene : std::uint8_t { COMMAND = 1, POKEMON };

inline constexpr std::array<MoveScene, 2> ALL_MOVE_SCENES = {MoveScene::COMMAND, MoveScene::POKEMON};

// Distance in pixels between the tops of two neighbouring move slots.
int item_height(MoveScene scene);
std::string_view to_string(MoveScene scene);
// The folder of its template images: "command" or "pokemon".
std::string_view folder_name(MoveScene scene);

}  // namespace arenavox::domains
