#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arenavox::domains {

// The main screen of the battle flow.
enum class SceneMain : std::uint8_t { SELECTION = 1, SELECTION_COMPLETE, COMMAND };

// A screen shown on top of the main one.
enum class SceneStacked : std::uint8_t { STATUS = 1, MOVE, POKEMON, CANCELING, OPPONENT_TEAM };

std::string_view to_string(SceneMain main);
std::string_view to_string(SceneStacked stacked);

// The recognised screen: a main scene (absent when none) and the screens on top, lowest first.
struct Scene {
  std::optional<SceneMain> main;
  std::vector<SceneStacked> stack;

  // True when the opponent's team is visible: a selection scene with nothing on top.
  bool has_opponent_team() const;

  friend bool operator==(const Scene&, const Scene&) = default;
};

// For log lines: "Scene(main=COMMAND, stack=[POKEMON, STATUS])".
std::string to_string(const Scene& scene);

}  // namespace arenavox::domains
