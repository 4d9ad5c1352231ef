/*
 * Paints small interface pieces from OpenCV shapes and Hershey text, then covers them with seeded
 * grey grain. A request by name is dispatched to one painter, which draws its shapes and adds the
 * grain as its last step. The grain seed combines the piece's identity with a process-wide look
 * value, read anew on each call, so changing the look changes the pieces painted afterwards but
 * not those already made. Pasting copies a finished piece into a frame and clips it at the
 * borders.
 */
#include "sim/textures.hpp"

#include <array>
#include <atomic>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

namespace arenavox::sim {

namespace {

using Name = ScenePiece;

// The grain of the scene pieces. It is a third or more of each piece's contrast, so a piece
// shifted by a single pixel against itself no longer scores 0.8: only the place the test
// widens its region for can match.
constexpr int GRAIN = 60;

// Atomic, so threads may read it while another sets it, but a change between two pieces still
// gives them different looks.
std::atomic<std::uint64_t> look{0};

// A fixed seed per piece keeps the shipped images reproducible and their grains unrelated.
std::uint64_t piece_seed(Name name) {
  // Look 0 drops the last term and leaves a seed that depends on the name alone. Neighbouring
  // names lie 7919 apart, which leaves room for the + 1 of an idle cancel button. Overflow simply
  // wraps, as the arithmetic is unsigned.
  return 0x5ce0e0000 + static_cast<std::uint64_t>(name) * 7919 + texture_look() * 0x9E3779B97F4A7C15ULL;
}

// Directions of a 12-hour dial, as (x, y) unit vectors, without trigonometric calls.
constexpr double H = 0.8660254037844386;
// Entry 0 points up, as y grows downwards, and the entries run clockwise, so entry 3 points right.
constexpr std::array<std::array<double, 2>, 12> DIAL = {{{0, -1},
                                                         {0.5, -H},
                                                         {H, -0.5},
                                                         {1, 0},
                                                         {H, 0.5},
                                                         {0.5, H},
                                                         {0, 1},
                                                         {-0.5, H},
                                                         {-H, 0.5},
                                                         {-1, 0},
                                                         {-H, -0.5},
                                                         {-0.5, -H}}};

// The cast truncates towards zero, so half a pixel is added with the sign of the offset to round
// both sides alike. From (17, 17), hour 4 at radius 7 has offsets 6.06 and 3.5, which become 6 and
// 4, giving (23, 21).
cv::Point dial_point(cv::Point centre, std::size_t hour, double radius) {
  return {centre.x + static_cast<int>(DIAL[hour % 12][0] * radius + (DIAL[hour % 12][0] >= 0 ? 0.5 : -0.5)),
          centre.y + static_cast<int>(DIAL[hour % 12][1] * radius + (DIAL[hour % 12][1] >= 0 ? 0.5 : -0.5))};
}

cv::Mat selection_timer() {
  cv::Mat piece(34, 34, CV_8UC3, cv::Scalar(96, 62, 40));
  const cv::Point centre(17, 17);
  cv::circle(piece, centre, 15, cv::Scalar(180, 120, 50), cv::FILLED, cv::LINE_AA);
  cv::circle(piece, centre, 15, cv::Scalar(250, 250, 250), 2, cv::LINE_AA);
  for (std::size_t hour = 0; hour < 12; ++hour) {
    // The ticks run from radius 9 to 12 and so stay clear of the ring, which is drawn at radius
    // 15.
    cv::line(piece, dial_point(centre, hour, 9), dial_point(centre, hour, 12), cv::Scalar(240, 240, 240), 1);
  }
  cv::line(piece, centre, dial_point(centre, 0, 10), cv::Scalar(30, 230, 250), 2, cv::LINE_AA);
  cv::line(piece, centre, dial_point(centre, 4, 7), cv::Scalar(250, 250, 250), 2, cv::LINE_AA);
  // The grain comes last so that the shapes carry it too; added earlier, the filled disc would
  // cover it.
  add_grain(piece, piece_seed(Name::SELECTION_TIMER), GRAIN);
  return piece;
}

cv::Mat selection_button() {
  cv::Mat piece(30, 30, CV_8UC3, cv::Scalar(40, 40, 44));
  // Both corners are inclusive, so the square is 24 pixels wide with a border of 3 on each side.
  cv::rectangle(piece, {3, 3}, {26, 26}, cv::Scalar(30, 160, 240), cv::FILLED, cv::LINE_AA);
  cv::rectangle(piece, {3, 3}, {26, 26}, cv::Scalar(245, 245, 245), 1);
  // A check mark.
  cv::line(piece, {8, 15}, {13, 21}, cv::Scalar(20, 20, 20), 3, cv::LINE_AA);
  cv::line(piece, {13, 21}, {22, 8}, cv::Scalar(20, 20, 20), 3, cv::LINE_AA);
  add_grain(piece, piece_seed(Name::SELECTION_BUTTON), GRAIN);
  return piece;
}

cv::Mat selection_complete() {
  cv::Mat piece(45, 430, CV_8UC3, cv::Scalar(110, 70, 20));
  cv::rectangle(piece, {0, 0}, {429, 4}, cv::Scalar(60, 200, 240), cv::FILLED);
  // Each band covers five rows, 0 to 4 and 40 to 44, and the text's baseline at row 33 lies
  // between them.
  cv::rectangle(piece, {0, 40}, {429, 44}, cv::Scalar(60, 200, 240), cv::FILLED);
  draw_text(piece, "SELECTION COMPLETE", {14, 33}, 0.95, cv::Scalar(250, 250, 250), 2);
  add_grain(piece, piece_seed(Name::SELECTION_COMPLETE), GRAIN);
  return piece;
}

// The whole escape icon: a disc with a running arrow; the command screen shows it beside its
// menu, and the right half is the reference piece.
cv::Mat escape_icon() {
  cv::Mat icon(66, 66, CV_8UC3, cv::Scalar(50, 46, 44));
  cv::circle(icon, {33, 33}, 30, cv::Scalar(70, 70, 210), cv::FILLED, cv::LINE_AA);
  cv::circle(icon, {33, 33}, 30, cv::Scalar(240, 240, 240), 2, cv::LINE_AA);
  const std::vector<cv::Point> arrow_head = {{38, 16}, {56, 33}, {38, 50}};
  cv::fillConvexPoly(icon, arrow_head, cv::Scalar(245, 245, 245), cv::LINE_AA);
  cv::rectangle(icon, {14, 27}, {38, 39}, cv::Scalar(245, 245, 245), cv::FILLED);
  cv::line(icon, {44, 12}, {52, 20}, cv::Scalar(250, 250, 250), 1);
  cv::line(icon, {44, 54}, {52, 46}, cv::Scalar(250, 250, 250), 1);
  // Grained as a whole before it is cut, so the two halves join without a seam in the grain. A
  // change here alters both halves.
  add_grain(icon, piece_seed(Name::ICON_ESCAPE_RIGHT_HALF), GRAIN);
  return icon;
}

// A button icon: a dark pill, a white disc with the button's letter, and a short caption.
cv::Mat button_icon(std::string_view letter, std::string_view caption, Name name) {
  cv::Mat piece(44, 64, CV_8UC3, cv::Scalar(36, 36, 36));
  // The disc ends at column 37, which leaves the caption to start at column 40.
  cv::circle(piece, {20, 22}, 17, cv::Scalar(245, 245, 245), cv::FILLED, cv::LINE_AA);
  draw_text(piece, letter, {11, 32}, 0.95, cv::Scalar(30, 30, 30), 3);
  draw_text(piece, caption, {40, 28}, 0.45, cv::Scalar(230, 230, 230), 1);
  add_grain(piece, piece_seed(name), GRAIN);
  return piece;
}

cv::Mat ability_label() {
  cv::Mat piece(30, 119, CV_8UC3, cv::Scalar(50, 40, 150));
  cv::rectangle(piece, {0, 0}, {118, 29}, cv::Scalar(230, 230, 230), 1);
  draw_text(piece, "ABILITY", {8, 22}, 0.7, cv::Scalar(250, 250, 250), 2);
  add_grain(piece, piece_seed(Name::ABILITY_LABEL), GRAIN);
  return piece;
}

// A cancel-dialog button; under the cursor it is bright with dark text and a cursor arrow.
cv::Mat canceling_button(Name name, bool highlighted) {
  // Every name but CANCELING_YES gets the text NO, so callers must pass one of the two
  // cancel-dialog names.
  const std::string_view text = name == Name::CANCELING_YES ? "YES" : "NO";
  const cv::Scalar plate = highlighted ? cv::Scalar(90, 230, 250) : cv::Scalar(60, 50, 45);
  const cv::Scalar ink = highlighted ? cv::Scalar(25, 25, 25) : cv::Scalar(235, 235, 235);
  cv::Mat piece(60, 300, CV_8UC3, cv::Scalar(40, 36, 34));
  cv::rectangle(piece, {4, 4}, {295, 55}, plate, cv::FILLED, cv::LINE_AA);
  if (highlighted) {
    // The last stripe runs from x = 284 to 294 and so ends within the plate, whose right edge is
    // 295.
    for (int x = 200; x < 290; x += 12) cv::line(piece, {x, 50}, {x + 10, 10}, cv::Scalar(60, 190, 230), 3);
    const std::vector<cv::Point> cursor = {{14, 16}, {34, 30}, {14, 44}};
    cv::fillConvexPoly(piece, cursor, ink, cv::LINE_AA);
  }
  draw_text(piece, text, {60, 42}, 1.1, ink, 3);
  // The idle look takes the next seed. With the same grain, the two looks would resemble each
  // other pixel by pixel despite their different colours.
  add_grain(piece, piece_seed(name) + (highlighted ? 0 : 1), GRAIN);
  return piece;
}

// The header of one of the three pages of the status view.
cv::Mat status_header(Name name) {
  // Needs the three STATUS names to be consecutive in the enum: STATUS_03 then gives 2, the last
  // index of tabs.
  const int page = static_cast<int>(name) - static_cast<int>(Name::STATUS_01);
  cv::Mat piece(50, 194, CV_8UC3, cv::Scalar(70, 50, 40));
  const std::array<cv::Scalar, 3> tabs = {cv::Scalar(60, 180, 250), cv::Scalar(220, 160, 60), cv::Scalar(120, 200, 90)};
  cv::rectangle(piece, {0, 0}, {193, 7}, tabs[static_cast<std::size_t>(page)], cv::FILLED);
  draw_text(piece, "STATUS", {8, 38}, 0.8, cv::Scalar(245, 245, 245), 2);
  // The page dots: the current page filled.
  for (int dot = 0; dot < 3; ++dot) {
    // The centres lie at x = 134, 154 and 174, so the last dot ends at 181, inside the 194
    // columns.
    const cv::Point centre(134 + dot * 20, 30);
    if (dot == page) {
      cv::circle(piece, centre, 7, cv::Scalar(245, 245, 245), cv::FILLED, cv::LINE_AA);
    } else {
      cv::circle(piece, centre, 7, cv::Scalar(245, 245, 245), 1, cv::LINE_AA);
    }
  }
  add_grain(piece, piece_seed(name), GRAIN);
  return piece;
}

}  // namespace

// Only the addition changes the state; the shifts and multiplications scramble a copy of it. A
// generator therefore depends on nothing but its seed and the number of calls so far.
std::uint64_t Rng::next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Needs high >= low; with high one below low, the span would be 0 and the modulo undefined. For
// -60 to 60 the span is 121, so remainders 0 and 120 give the two ends.
int Rng::uniform(int low, int high) {
  const auto span = static_cast<std::uint64_t>(high - low) + 1;
  return low + static_cast<int>(next() % span);
}

void add_grain(cv::Mat& image, std::uint64_t seed, int amplitude) {
  // The loop reads pixels as three bytes each, which would misread any other image type.
  CV_Assert(image.type() == CV_8UC3);
  Rng rng(seed);
  for (int y = 0; y < image.rows; ++y) {
    auto* pixel = image.ptr<cv::Vec3b>(y);
    for (int x = 0; x < image.cols; ++x) {
      // One number is drawn per pixel, row by row, so the grain depends on the image's width as
      // well as on the seed.
      const int delta = rng.uniform(-amplitude, amplitude);
      // Sums are clamped, not wrapped: 250 + 60 gives 255 and 20 - 60 gives 0.
      for (int c = 0; c < 3; ++c) pixel[x][c] = cv::saturate_cast<std::uint8_t>(pixel[x][c] + delta);
    }
  }
}

cv::Mat grained_plate(cv::Size size, const cv::Scalar& colour, std::uint64_t seed, int amplitude) {
  cv::Mat plate(size, CV_8UC3, colour);
  add_grain(plate, seed, amplitude);
  return plate;
}

void draw_text(cv::Mat& image, std::string_view text, cv::Point origin, double scale, const cv::Scalar& colour,
               int thickness) {
  cv::putText(image, std::string(text), origin, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness, cv::LINE_AA);
}

void paste(cv::Mat& frame, const cv::Mat& piece, cv::Point top_left) {
  const cv::Rect target = cv::Rect(top_left, piece.size()) & cv::Rect(0, 0, frame.cols, frame.rows);
  if (target.empty()) return;
  // The source is shifted by what was cut off: a 30 × 30 piece at (-5, 10) fills 25 columns from x
  // = 0 and is read from its column 5. frame(target) is a view, so the copy lands in the frame
  // itself.
  piece(cv::Rect(target.tl() - top_left, target.size())).copyTo(frame(target));
}

void set_texture_look(std::uint64_t value) { look.store(value); }

std::uint64_t texture_look() { return look.load(); }

cv::Mat scene_piece(ScenePiece name) {
  switch (name) {
    case Name::ABILITY_LABEL:
      return ability_label();
    case Name::CANCELING_NO:
    case Name::CANCELING_YES:
      return canceling_button(name, true);
    case Name::ICON_BUTTON_B:
      return button_icon("B", "BACK", name);
    case Name::ICON_BUTTON_Y:
      return button_icon("Y", "INFO", name);
    case Name::ICON_ESCAPE_RIGHT_HALF:
      // colRange is only a view into the whole icon; the clone gives the half its own compact
      // buffer.
      return escape_icon().colRange(33, 66).clone();
    case Name::SELECTION_BUTTON:
      return selection_button();
    case Name::SELECTION_COMPLETE:
      return selection_complete();
    case Name::SELECTION_TIMER:
      return selection_timer();
    case Name::STATUS_01:
    case Name::STATUS_02:
    case Name::STATUS_03:
      return status_header(name);
  }
  // Reached when no case matched, for instance with a value cast from an integer outside the enum.
  throw std::invalid_argument("unknown scene piece");
}

cv::Mat canceling_button_idle(ScenePiece name) {
  if (name != Name::CANCELING_YES && name != Name::CANCELING_NO) {
    throw std::invalid_argument("not a cancel-dialog button");
  }
  return canceling_button(name, false);
}

cv::Mat escape_icon_left_half() { return escape_icon().colRange(0, 33).clone(); }

cv::Mat effectiveness_mark(domains::MoveScene scene, domains::Effectiveness effectiveness) {
  using domains::Effectiveness;
  const bool command = scene == domains::MoveScene::COMMAND;
  cv::Mat mark(26, 26, CV_8UC3, command ? cv::Scalar(60, 56, 52) : cv::Scalar(84, 64, 50));
  const cv::Scalar ink(240, 240, 240);
  // Draws an arrowhead with its tip at row top and its base 9 rows below. Tops of 2 and 13 give
  // rows 2 to 11 and 13 to 22, so the two heads stay apart.
  const auto up_arrow = [&](int top) {
    const std::vector<cv::Point> head = {{13, top}, {22, top + 9}, {4, top + 9}};
    cv::fillConvexPoly(mark, head, ink, cv::LINE_AA);
  };
  switch (effectiveness) {
    case Effectiveness::SUPER_EFFECTIVE:
      up_arrow(2);
      up_arrow(13);
      break;
    case Effectiveness::EFFECTIVE:
      cv::circle(mark, {13, 13}, 8, ink, 3, cv::LINE_AA);
      break;
    case Effectiveness::NOT_EFFECTIVE: {
      const std::vector<cv::Point> head = {{13, 22}, {22, 13}, {4, 13}};
      cv::fillConvexPoly(mark, head, ink, cv::LINE_AA);
      // The shaft ends at row 12, right above the base of the head at row 13.
      cv::rectangle(mark, {10, 3}, {16, 12}, ink, cv::FILLED);
      break;
    }
    case Effectiveness::NO_EFFECT:
      cv::line(mark, {5, 5}, {20, 20}, ink, 3, cv::LINE_AA);
      cv::line(mark, {20, 5}, {5, 20}, ink, 3, cv::LINE_AA);
      break;
  }
  // Steps of 31 per effectiveness and 7 per scene never coincide, so each pairing of the two has
  // its own grain within a look.
  add_grain(mark,
            0xeff0000 + static_cast<std::uint64_t>(effectiveness) * 31 + (command ? 0 : 7) +
                texture_look() * 0x9E3779B97F4A7C15ULL,
            40);
  return mark;
}

}  // namespace arenavox::sim
