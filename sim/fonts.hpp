#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/text.hpp"

namespace arenavox::sim {

// A face the simulator may draw a screen's text with. The game's own font is none of these: a
// corpus drawn with many of them shows how far the reading carries beyond the one it was tuned on.
struct GameFont {
  std::string name;  // short and stable, for command lines and reports
  std::string file;
  int face_index = 0;  // the Japanese face of a collection
  Rendering rendering;
  // Kept out of every choice of settings and every vocabulary tolerance, to test them on.
  bool held_out = false;
};

// The set, Noto Sans CJK JP Bold (the simulator's default) first. Fonts from Debian's
// fonts-noto-cjk, fonts-noto-cjk-extra, fonts-morisawa-bizud-gothic, fonts-motoya-l-maruberi,
// fonts-sawarabi-gothic, fonts-umeplus, fonts-konatu and fonts-migmix.
const std::vector<GameFont>& game_fonts();

// The font of that name; throws std::invalid_argument naming the known ones otherwise.
const GameFont& game_font(std::string_view name);

// The font's face, loaded on first use and kept; Noto Sans CJK JP Bold's is the default's own.
// Throws std::runtime_error when the font's file cannot be loaded (its package not installed).
const Typeface& typeface_of(const GameFont& font);

}  // namespace arenavox::sim
