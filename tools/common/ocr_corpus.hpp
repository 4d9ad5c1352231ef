#pragma once

// The OCR accuracy tool's corpus: simulated regions of the game's text drawn from real game
// vocabulary, each prepared the way its reader prepares it, with the text that was drawn.

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "domains/general.hpp"
#include "services/ocr/engines.hpp"
#include "sim/text.hpp"

namespace arenavox::tools {

enum class Kind { HP, PP, MOVE, LOG };
constexpr std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::HP:
      return "hp";
    case Kind::PP:
      return "pp";
    case Kind::MOVE:
      return "move";
    case Kind::LOG:
      return "log";
  }
  return "?";
}

struct Sample {
  Kind kind = Kind::HP;
  std::size_t font = 0;  // in the fonts measured
  std::string id;
  cv::Mat prepared;  // what the reader gives recognize_text
  services::ocr::OcrLayout hint = services::ocr::OcrLayout::GENERAL;
  std::string expected;                            // repaired text (HP, PP: "n/d"; logs: lines joined by "|")
  std::vector<std::vector<std::string>> segments;  // logs: expected segments per line
};

// What one font's corpus holds: the whole of it when only the default font is measured, a
// part of every kind when many are.
struct CorpusPlan {
  const sim::Typeface* typeface = nullptr;  // the simulator's default when null
  std::size_t font = 0;                     // the font's row in the report
  // What the font's samples are drawn by (its place among all fonts), so that a font reads the
  // same corpus whichever fonts are measured with it.
  std::size_t draw = 0;
  bool reduced = false;  // half the HP and PP numbers, each move name once
  int log_samples = 400;
};

// "n/d", as the HP and PP readers give a fraction.
std::string fraction_text(domains::Fraction f);
int random_below(std::mt19937& random, int bound);
// A battle-log or message-box line that fits its box.
sim::TextLine make_line(std::mt19937& random, bool battle, const sim::Typeface* typeface = nullptr);

// HP numbers of every digit shape at both places.
void add_hp_samples(std::vector<Sample>& samples, std::mt19937& random, const CorpusPlan& plan = {});
// PP numbers in every colour on both move screens.
void add_pp_samples(std::vector<Sample>& samples, std::mt19937& random, const CorpusPlan& plan = {});
// Move names on both move screens, highlighted or not.
void add_move_samples(std::vector<Sample>& samples, std::mt19937& random, const CorpusPlan& plan = {});
// One- and two-line battle logs and message boxes, some with ruby.
void add_log_samples(std::vector<Sample>& samples, std::mt19937& random, const CorpusPlan& plan = {});

}  // namespace arenavox::tools
