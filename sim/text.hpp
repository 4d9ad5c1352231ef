#pragma once

// jpeg_round_trip, the capture step, lives with the other capture effects.
#include "sim/capture.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "domains/general.hpp"
#include "domains/hp.hpp"
#include "domains/moves.hpp"
#include "support/region.hpp"

namespace arenavox::sim {

// Text colours of the game, (B, G, R).
inline const cv::Scalar WHITE_TEXT{248, 248, 248};
inline const cv::Scalar YELLOW_TEXT{16, 214, 250};     // hue 26 (52°), value 250
inline const cv::Scalar RED_TEXT{96, 56, 242};         // hue 174 (347°), value 242
inline const cv::Scalar DARK_TEXT{34, 30, 28};         // on a highlighted (yellow) move slot
inline const cv::Scalar HIGHLIGHT_FILL{24, 206, 246};  // the highlighted slot, within the strip's bounds

// How a face's glyphs are turned into pixels. The default is FreeType's own hinted rendering;
// captures of other screens show lighter hinting and strokes a little heavier or thinner.
struct Rendering {
  bool hinted = true;  // false: no hinting, outlines as designed
  int embolden = 0;    // strokes widened (negative: thinned) by this many 1/64 px
};

// A FreeType face that draws UTF-8 text with anti-aliasing. Glyphs without an outline in the
// face (U+3000 among them) only advance the pen. Safe to share between threads.
class Typeface {
 public:
  explicit Typeface(const std::filesystem::path& file, int face_index = 0, Rendering rendering = {});
  ~Typeface();
  Typeface(const Typeface&) = delete;
  Typeface& operator=(const Typeface&) = delete;

  // Noto Sans CJK JP Bold from Debian's fonts-noto-cjk, loaded on first use and kept.
  static const Typeface& noto_sans_cjk_bold();

  // The advance width of `text` at an em size of `pixel_size`.
  int width(std::string_view text, int pixel_size) const;
  // Draws `text` with the top of its em box at `top_left.y` and its pen starting at
  // `top_left.x`, blending `colour` over what is there; clipped to the image. Gives the advance.
  // The image must be 8-bit with three channels.
  int draw(cv::Mat& image, std::string_view text, cv::Point top_left, int pixel_size, const cv::Scalar& colour) const;

 private:
  struct Face;
  std::unique_ptr<Face> face_;
};

// One run of text in one colour; the runs of a line are separated by a full-width space.
struct TextRun {
  std::string text;
  cv::Scalar colour = WHITE_TEXT;
};
using TextLine = std::vector<TextRun>;

// A message line with the small ruby text that may stand in the band above it.
struct MessageLine {
  TextLine runs;
  std::string ruby;  // drawn over the start of the line when non-empty
};

// Where the game puts each kind of text, as regions of the frame.
support::Region ally_hp_rect(domains::HpScene scene);
support::Region move_name_rect(domains::MoveScene scene, int index);
support::Region move_pp_rect(domains::MoveScene scene, int index);
support::Region general_log_rect();  // the box's text area, ruby band of the first line included
support::Region battle_log_rect();

// The colour the game gives a PP count: white, yellow at half or less, red when none is left.
cv::Scalar pp_colour(domains::Fraction pp);

// Each draws only the text, over whatever the screen has drawn below it; `offset` shifts it by
// a few pixels the way captures differ. `typeface` draws it instead of Noto Sans CJK Bold when given.
void draw_ally_hp(cv::Mat& frame, domains::HpScene scene, domains::Fraction hp, cv::Point offset = {},
                  const Typeface* typeface = nullptr);
// A highlighted slot (move selection only) has dark text on its yellow fill.
void draw_move_name(cv::Mat& frame, domains::MoveScene scene, int index, std::string_view name, bool selected,
                    cv::Point offset = {}, const Typeface* typeface = nullptr);
void draw_move_pp(cv::Mat& frame, domains::MoveScene scene, int index, domains::Fraction pp, cv::Point offset = {},
                  const Typeface* typeface = nullptr);
// Up to two lines, 65 rows apart, each below a ruby band of 16 rows.
void draw_general_log(cv::Mat& frame, const std::vector<MessageLine>& lines, cv::Point offset = {},
                      const Typeface* typeface = nullptr);
void draw_battle_log(cv::Mat& frame, const std::vector<MessageLine>& lines, cv::Point offset = {},
                     const Typeface* typeface = nullptr);
// The width a line of runs takes in a log box, the full-width spaces between runs included.
int message_line_width(const TextLine& line, const Typeface* typeface = nullptr);

// Fills `region` with a dark, grainy panel, or the highlight's yellow one, as the game's
// translucent boxes look over a busy scene. Deterministic for a given seed.
void fill_panel(cv::Mat& frame, const support::Region& region, const cv::Scalar& base, unsigned seed);

}  // namespace arenavox::sim
