/*
 * Paints synthetic game screens: a backdrop fixed by a seed, with a few elements on top.
 * draw_screen picks the backdrop for a screen, then calls the element painters, which take most
 * pictures from scene_piece and most places from piece_place, shifted by the caller's offset. The
 * offset moves elements and their panels but leaves the backdrop and the information border where
 * they are. The tables behind elements() state separately what each screen shows, so they and the
 * cases in draw_screen must change together.
 */
#include "sim/screens.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace arenavox::sim {

namespace {

using support::Frame;
using support::FRAME_HEIGHT;
using support::FRAME_WIDTH;

// The border colour of the information views, well inside the recognised range.
const cv::Scalar BORDER_COLOUR(32, 214, 240);
// Thick enough that JPEG's 16-pixel blocks at the top and bottom hold border colour only.
constexpr int BORDER_TOP_ROWS = 16;
constexpr int BORDER_BOTTOM_ROWS = 24;

cv::Point moved(cv::Point point, Offset offset) { return {point.x + offset.dx, point.y + offset.dy}; }

// cv::rectangle clips at the frame's edge, so a shape that reaches past it through a random size
// or an offset is simply cut off; taking a sub-image of that area would throw.
void fill(Frame& frame, cv::Rect rect, const cv::Scalar& colour) { cv::rectangle(frame, rect, colour, cv::FILLED); }

cv::Scalar random_colour(Rng& rng, int low, int high) {
  return cv::Scalar(rng.uniform(low, high), rng.uniform(low, high), rng.uniform(low, high));
}

// Light text-like strokes: a caption line of `count` word blocks.
void draw_caption(Frame& frame, Rng& rng, cv::Point origin, int count, const cv::Scalar& colour) {
  int x = origin.x;
  for (int word = 0; word < count; ++word) {
    // Uses one random value per word, so a different word count also changes everything drawn
    // later from the same rng. Widths of 40 and 70 put the second word at x + 52 and its end at x
    // + 122.
    const int width = rng.uniform(30, 90);
    fill(frame, {x, origin.y, width, 14}, colour);
    x += width + 12;
  }
}

void draw_opponent_places(Frame& frame) {
  // The column behind the places, a little darker, with its outline kept clear of the places.
  fill(frame, {1228, 224, 126, 624}, cv::Scalar(216, 214, 212));
  cv::rectangle(frame, cv::Rect(1228, 224, 126, 624), cv::Scalar(150, 140, 130), 2);
  // The places come last so that their grey covers the column's own fill.
  for (const support::Region& place : OPPONENT_ICON_PLACES) fill(frame, place.rect(), cv::Scalar::all(ICON_PLACE_GREY));
}

}  // namespace

Frame battle_background(std::uint64_t seed) {
  // The shapes and the grain get different seeds worked out from the same number, so a change in
  // how many values the shapes use leaves the grain's seed as it was.
  Rng rng(seed * 0x9e37 + 11);
  Frame frame(FRAME_HEIGHT, FRAME_WIDTH, CV_8UC3);
  const int horizon = rng.uniform(480, 640);
  const cv::Scalar sky_top(rng.uniform(190, 230), rng.uniform(140, 170), rng.uniform(80, 110));
  const cv::Scalar ground(rng.uniform(40, 70), rng.uniform(100, 140), rng.uniform(60, 90));
  for (int y = 0; y < FRAME_HEIGHT; ++y) {
    // t runs from 0 at the top towards 1 at the horizon, then again from 0 towards 1 at the
    // bottom. With a horizon of 500, row 250 has t = 0.5 and the sky colour is raised by (10, 20,
    // 30). Without the casts, integer division would give 0 in every row.
    const double t =
        y < horizon ? static_cast<double>(y) / horizon : static_cast<double>(y - horizon) / (FRAME_HEIGHT - horizon);
    const cv::Scalar colour = y < horizon ? sky_top + cv::Scalar(20, 40, 60) * t : ground - cv::Scalar(20, 30, 20) * t;
    frame.row(y).setTo(colour);
  }
  // Scenery and the two Pokémon as random shapes.
  for (int shape = 0; shape < 48; ++shape) {
    const cv::Point centre(rng.uniform(0, FRAME_WIDTH - 1), rng.uniform(60, FRAME_HEIGHT - 60));
    const cv::Size axes(rng.uniform(20, 220), rng.uniform(10, 140));
    const cv::Scalar colour = random_colour(rng, 20, 235);
    // Every third shape, 16 of the 48, is a rectangle with `centre` as its top-left corner and
    // `axes` as its full size. For an ellipse the same values are the middle and the half axes,
    // and one more random value sets the angle.
    if (shape % 3 == 0) {
      fill(frame, cv::Rect(centre, axes), colour);
    } else {
      cv::ellipse(frame, centre, axes, rng.uniform(0, 179), 0, 360, colour, cv::FILLED, cv::LINE_AA);
    }
  }
  // The HP plates of the opponent (top right) and of the player (bottom left).
  fill(frame, {1380, 40, 500, 110}, cv::Scalar(40, 40, 40));
  // The plates and bars are painted after the shapes, so no random shape hides them.
  fill(frame, {1400, 110, 440, 16}, cv::Scalar(60, 200, 60));
  fill(frame, {40, 880, 520, 120}, cv::Scalar(40, 40, 40));
  fill(frame, {60, 950, 460, 16}, cv::Scalar(60, 200, 60));
  add_grain(frame, seed * 0x51ed + 3, 6);
  return frame;
}

Frame selection_background(std::uint64_t seed) {
  Rng rng(seed * 0x2545 + 7);
  Frame frame(FRAME_HEIGHT, FRAME_WIDTH, CV_8UC3, cv::Scalar(226, 222, 218));
  // Faint diagonal bands across the backdrop.
  for (int x = -FRAME_HEIGHT; x < FRAME_WIDTH; x += 96) {
    // Each band rises at 45 degrees from the bottom edge. Starting at -FRAME_HEIGHT lets bands
    // whose foot lies left of the frame still cross its upper left part.
    cv::line(frame, {x, FRAME_HEIGHT}, {x + FRAME_HEIGHT, 0}, cv::Scalar(232, 228, 224), 30);
  }
  fill(frame, {0, 0, FRAME_WIDTH, 90}, cv::Scalar(90, 60, 40));
  draw_caption(frame, rng, {60, 38}, 4, cv::Scalar(230, 230, 230));
  // The player's team on the left: six plates with name and item lines.
  for (int slot = 0; slot < 6; ++slot) {
    // Plates start every 102 rows and are 88 high, which leaves 14 rows between them; slot 5
    // covers rows 710 to 797.
    const int top = 200 + slot * 102;
    fill(frame, {120, top, 600, 88}, cv::Scalar(70, 56, 48));
    draw_caption(frame, rng, {150, top + 20}, 3, cv::Scalar(235, 235, 235));
    draw_caption(frame, rng, {150, top + 54}, 2, cv::Scalar(170, 200, 210));
  }
  draw_caption(frame, rng, {1240, 196}, 2, cv::Scalar(80, 70, 60));
  draw_opponent_places(frame);
  add_grain(frame, seed * 0x7f4a + 5, 3);
  // Comes after the grain so that the border keeps one exact colour, and after the title bar,
  // whose top 16 rows it covers.
  draw_information_border(frame);
  return frame;
}

Frame information_background(std::uint64_t seed) {
  Rng rng(seed * 0x6c07 + 13);
  Frame frame(FRAME_HEIGHT, FRAME_WIDTH, CV_8UC3, cv::Scalar(222, 220, 214));
  for (int y = 120; y < FRAME_HEIGHT - 60; y += 80) {
    // x = 1380 is right of the panel that draw_status_view paints up to x = 1280, so with a small
    // offset the captions stay visible beside it.
    draw_caption(frame, rng, {1380, y}, 3, cv::Scalar(120, 110, 100));
  }
  add_grain(frame, seed * 0x1d2b + 9, 3);
  draw_information_border(frame);
  return frame;
}

// Gives a piece's place before any offset. The status pieces share one place, as a view shows one
// page at a time. Since the switch has no default, a compiler that checks enum switches can warn
// about a new piece without a place.
cv::Point piece_place(ScenePiece name) {
  switch (name) {
    case ScenePiece::ABILITY_LABEL:
      return {781, 750};
    case ScenePiece::CANCELING_NO:
      return {1300, 660};
    case ScenePiece::CANCELING_YES:
      return {1300, 580};
    case ScenePiece::ICON_BUTTON_B:
      return {1728, 1016};  // right bottom; see draw_button_icon
    case ScenePiece::ICON_BUTTON_Y:
      return {816, 996};
    case ScenePiece::ICON_ESCAPE_RIGHT_HALF:
      return {1522, 965};
    case ScenePiece::SELECTION_BUTTON:
      return {221, 878};
    case ScenePiece::SELECTION_COMPLETE:
      return {265, 885};
    case ScenePiece::SELECTION_TIMER:
      return {863, 23};
    // The status pieces are 6 pixels smaller than their region and sit in its middle, so that
    // the test (which has no margin) still finds them 3 pixels off.
    case ScenePiece::STATUS_01:
    case ScenePiece::STATUS_02:
    case ScenePiece::STATUS_03:
      return {53, 95};
  }
  throw std::invalid_argument("unknown scene piece");
}

void draw_piece(Frame& frame, ScenePiece name, Offset offset) {
  paste(frame, scene_piece(name), moved(piece_place(name), offset));
}

// Takes no offset: the strips lie against the top and bottom edges and are sized from the frame
// itself. Whatever those rows held is overwritten.
void draw_information_border(Frame& frame) {
  fill(frame, {0, 0, frame.cols, BORDER_TOP_ROWS}, BORDER_COLOUR);
  fill(frame, {0, frame.rows - BORDER_BOTTOM_ROWS, frame.cols, BORDER_BOTTOM_ROWS}, BORDER_COLOUR);
}

void draw_selection_timer(Frame& frame, Offset offset) { draw_piece(frame, ScenePiece::SELECTION_TIMER, offset); }

void draw_selection_button(Frame& frame, Offset offset) { draw_piece(frame, ScenePiece::SELECTION_BUTTON, offset); }

// This place is only 44 pixels right of the selection button's and 7 below it, so a frame should
// get one or the other, as in draw_screen.
void draw_selection_complete(Frame& frame, Offset offset) { draw_piece(frame, ScenePiece::SELECTION_COMPLETE, offset); }

void draw_command_menu(Frame& frame, Offset offset) {
  // Fight and Pokémon buttons above, the escape icon with its caption below.
  fill(frame, cv::Rect(moved({1480, 700}, offset), cv::Size(400, 110)), cv::Scalar(40, 60, 200));
  fill(frame, cv::Rect(moved({1480, 830}, offset), cv::Size(400, 110)), cv::Scalar(60, 160, 60));
  fill(frame, cv::Rect(moved({1480, 958}, offset), cv::Size(400, 80)), cv::Scalar(50, 46, 44));
  // The icon is joined from two images placed 33 pixels apart, so both halves need the same
  // offset. Only the right half is a scene piece.
  paste(frame, escape_icon_left_half(), moved({1489, 965}, offset));
  draw_piece(frame, ScenePiece::ICON_ESCAPE_RIGHT_HALF, offset);
  draw_text(frame, "RUN", moved({1580, 1012}, offset), 1.2, cv::Scalar(240, 240, 240), 2);
}

void draw_button_icon(Frame& frame, ScenePiece icon, bool right_bottom, Offset offset) {
  if (icon != ScenePiece::ICON_BUTTON_B && icon != ScenePiece::ICON_BUTTON_Y) {
    throw std::invalid_argument("not a button icon");
  }
  // The place depends on the screen as well as the icon: B goes bottom right on the Pokémon
  // screens but to the centre for the opponent's team. piece_place has a single place per icon, so
  // draw_piece would not do here. The same coordinates stand in piece_place and must be kept
  // equal.
  const cv::Point place = right_bottom ? cv::Point(1728, 1016) : cv::Point(816, 996);
  paste(frame, scene_piece(icon), moved(place, offset));
}

void draw_pokemon_panel(Frame& frame, bool with_ability_label, Offset offset) {
  fill(frame, cv::Rect(moved({740, 300}, offset), cv::Size(1100, 640)), cv::Scalar(64, 44, 36));
  fill(frame, cv::Rect(moved({760, 320}, offset), cv::Size(300, 300)), cv::Scalar(120, 100, 90));
  // The label and the ability's name are drawn together or not at all; this flag is the only
  // difference between how POKEMON and POKEMON_DETAILS are drawn.
  if (with_ability_label) {
    draw_piece(frame, ScenePiece::ABILITY_LABEL, offset);
    draw_text(frame, "LEVITATE", moved({920, 774}, offset), 0.8, cv::Scalar(235, 235, 235), 2);
  }
}

void draw_status_view(Frame& frame, int page, Offset offset) {
  // Checked before any drawing, so a bad page leaves the frame untouched.
  if (page < 0 || page > 2) throw std::invalid_argument("the status view has pages 0 to 2");
  fill(frame, cv::Rect(moved({40, 86}, offset), cv::Size(1240, 900)), cv::Scalar(66, 48, 38));
  for (int row = 0; row < 6; ++row) {
    fill(frame, cv::Rect(moved({80, 200 + row * 120}, offset), cv::Size(1160, 90)), cv::Scalar(90, 70, 58));
  }
  // Relies on the three status enumerators having consecutive values in this order: page 2 gives
  // STATUS_01 + 2, which must be STATUS_03.
  const auto piece = static_cast<ScenePiece>(static_cast<int>(ScenePiece::STATUS_01) + page);
  draw_piece(frame, piece, offset);
}

void draw_canceling_dialog(Frame& frame, bool cursor_on_yes, Offset offset) {
  fill(frame, cv::Rect(moved({1270, 540}, offset), cv::Size(360, 210)), cv::Scalar(40, 36, 34));
  // Only the button under the cursor gets its scene piece; the other gets a separate idle picture.
  // With cursor_on_yes false, NO is highlighted at (1300, 660) and YES is idle at (1300, 580),
  // before the offset.
  const auto highlighted = cursor_on_yes ? ScenePiece::CANCELING_YES : ScenePiece::CANCELING_NO;
  const auto idle = cursor_on_yes ? ScenePiece::CANCELING_NO : ScenePiece::CANCELING_YES;
  draw_piece(frame, highlighted, offset);
  paste(frame, canceling_button_idle(idle), moved(piece_place(idle), offset));
}

void draw_opponent_team_panel(Frame& frame, Offset offset) {
  fill(frame, cv::Rect(moved({560, 120}, offset), cv::Size(800, 840)), cv::Scalar(60, 44, 34));
  for (int slot = 0; slot < 6; ++slot) {
    fill(frame, cv::Rect(moved({600, 160 + slot * 130}, offset), cv::Size(720, 110)), cv::Scalar(96, 74, 60));
  }
}

namespace {

// A new screen needs an entry here and a case in name, elements and draw_screen. Raising the size
// without adding an entry would still compile and fill the gap with the zero value of Screen.
constexpr std::array<Screen, 16> SCREENS = {Screen::BATTLE,
                                            Screen::SELECTION,
                                            Screen::SELECTION_STATUS_01,
                                            Screen::SELECTION_STATUS_02,
                                            Screen::SELECTION_STATUS_03,
                                            Screen::SELECTION_COMPLETE,
                                            Screen::COMMAND,
                                            Screen::MOVE,
                                            Screen::POKEMON,
                                            Screen::POKEMON_DETAILS,
                                            Screen::STATUS_01,
                                            Screen::STATUS_02,
                                            Screen::STATUS_03,
                                            Screen::CANCELING_YES,
                                            Screen::CANCELING_NO,
                                            Screen::OPPONENT_TEAM};

using E = Element;
// The size is explicit because it cannot be deduced from an empty list. This array and those below
// live as long as the program, which lets elements() return spans into them.
constexpr std::array<E, 0> NONE{};
constexpr std::array SELECTION_ELEMENTS = {E::INFORMATION_BORDER, E::SELECTION_TIMER, E::SELECTION_BUTTON};
// SELECTION_BUTTON is absent because draw_screen paints the status view on these screens and
// leaves the button out.
constexpr std::array SELECTION_STATUS_01_ELEMENTS = {E::INFORMATION_BORDER, E::SELECTION_TIMER, E::STATUS_01};
constexpr std::array SELECTION_STATUS_02_ELEMENTS = {E::INFORMATION_BORDER, E::SELECTION_TIMER, E::STATUS_02};
constexpr std::array SELECTION_STATUS_03_ELEMENTS = {E::INFORMATION_BORDER, E::SELECTION_TIMER, E::STATUS_03};
constexpr std::array SELECTION_COMPLETE_ELEMENTS = {E::INFORMATION_BORDER, E::SELECTION_COMPLETE};
constexpr std::array COMMAND_ELEMENTS = {E::ESCAPE_ICON};
constexpr std::array MOVE_ELEMENTS = {E::Y_ICON_CENTER};
constexpr std::array POKEMON_ELEMENTS = {E::ABILITY_LABEL, E::B_ICON_RIGHT};
// Only the missing ability label tells this screen from POKEMON, so a test for B_ICON_RIGHT alone
// matches both.
constexpr std::array POKEMON_DETAILS_ELEMENTS = {E::B_ICON_RIGHT};
constexpr std::array STATUS_01_ELEMENTS = {E::INFORMATION_BORDER, E::STATUS_01};
constexpr std::array STATUS_02_ELEMENTS = {E::INFORMATION_BORDER, E::STATUS_02};
constexpr std::array STATUS_03_ELEMENTS = {E::INFORMATION_BORDER, E::STATUS_03};
constexpr std::array CANCELING_YES_ELEMENTS = {E::CANCELING_YES};
constexpr std::array CANCELING_NO_ELEMENTS = {E::CANCELING_NO};
constexpr std::array OPPONENT_TEAM_ELEMENTS = {E::B_ICON_CENTER};

int status_page(Screen screen) {
  switch (screen) {
    case Screen::SELECTION_STATUS_01:
    case Screen::STATUS_01:
      return 0;
    case Screen::SELECTION_STATUS_02:
    case Screen::STATUS_02:
      return 1;
    default:
      // Covers page 2 but also any screen without a status view, so callers must pass a status
      // screen, as draw_screen does.
      return 2;
  }
}

}  // namespace

std::span<const Screen> all_screens() { return SCREENS; }

std::string_view name(Screen screen) {
  switch (screen) {
    case Screen::BATTLE:
      return "battle";
    case Screen::SELECTION:
      return "selection";
    case Screen::SELECTION_STATUS_01:
      return "selection-status-01";
    case Screen::SELECTION_STATUS_02:
      return "selection-status-02";
    case Screen::SELECTION_STATUS_03:
      return "selection-status-03";
    case Screen::SELECTION_COMPLETE:
      return "selection-complete";
    case Screen::COMMAND:
      return "command";
    case Screen::MOVE:
      return "move";
    case Screen::POKEMON:
      return "pokemon";
    case Screen::POKEMON_DETAILS:
      return "pokemon-details";
    case Screen::STATUS_01:
      return "status-01";
    case Screen::STATUS_02:
      return "status-02";
    case Screen::STATUS_03:
      return "status-03";
    case Screen::CANCELING_YES:
      return "canceling-yes";
    case Screen::CANCELING_NO:
      return "canceling-no";
    case Screen::OPPONENT_TEAM:
      return "opponent-team";
  }
  // A value outside the enum gets a placeholder here and an empty list from elements(), while
  // draw_screen throws.
  return "unknown";
}

std::span<const Element> elements(Screen screen) {
  switch (screen) {
    case Screen::BATTLE:
      return NONE;
    case Screen::SELECTION:
      return SELECTION_ELEMENTS;
    case Screen::SELECTION_STATUS_01:
      return SELECTION_STATUS_01_ELEMENTS;
    case Screen::SELECTION_STATUS_02:
      return SELECTION_STATUS_02_ELEMENTS;
    case Screen::SELECTION_STATUS_03:
      return SELECTION_STATUS_03_ELEMENTS;
    case Screen::SELECTION_COMPLETE:
      return SELECTION_COMPLETE_ELEMENTS;
    case Screen::COMMAND:
      return COMMAND_ELEMENTS;
    case Screen::MOVE:
      return MOVE_ELEMENTS;
    case Screen::POKEMON:
      return POKEMON_ELEMENTS;
    case Screen::POKEMON_DETAILS:
      return POKEMON_DETAILS_ELEMENTS;
    case Screen::STATUS_01:
      return STATUS_01_ELEMENTS;
    case Screen::STATUS_02:
      return STATUS_02_ELEMENTS;
    case Screen::STATUS_03:
      return STATUS_03_ELEMENTS;
    case Screen::CANCELING_YES:
      return CANCELING_YES_ELEMENTS;
    case Screen::CANCELING_NO:
      return CANCELING_NO_ELEMENTS;
    case Screen::OPPONENT_TEAM:
      return OPPONENT_TEAM_ELEMENTS;
  }
  return NONE;
}

bool shows(Screen screen, Element element) {
  const auto list = elements(screen);
  // Answers from the tables, not from a drawn frame; for BATTLE the list is empty and the result
  // is false for any element.
  return std::find(list.begin(), list.end(), element) != list.end();
}

// The background comes first because each painter overwrites what lies below it. The seed reaches
// only the background and the offset only the elements.
Frame draw_screen(Screen screen, const ScreenOptions& options) {
  const Offset offset = options.offset;
  switch (screen) {
    case Screen::BATTLE:
      return battle_background(options.seed);
    case Screen::SELECTION: {
      Frame frame = selection_background(options.seed);
      draw_selection_timer(frame, offset);
      draw_selection_button(frame, offset);
      return frame;
    }
    case Screen::SELECTION_STATUS_01:
    case Screen::SELECTION_STATUS_02:
    case Screen::SELECTION_STATUS_03: {
      Frame frame = selection_background(options.seed);
      draw_selection_timer(frame, offset);
      // The panel covers the player's plates that the background has already painted on the left.
      draw_status_view(frame, status_page(screen), offset);
      return frame;
    }
    case Screen::SELECTION_COMPLETE: {
      Frame frame = selection_background(options.seed);
      draw_selection_complete(frame, offset);
      return frame;
    }
    case Screen::COMMAND: {
      Frame frame = battle_background(options.seed);
      draw_command_menu(frame, offset);
      return frame;
    }
    case Screen::MOVE: {
      Frame frame = battle_background(options.seed);
      draw_button_icon(frame, ScenePiece::ICON_BUTTON_Y, false, offset);
      return frame;
    }
    case Screen::POKEMON:
    case Screen::POKEMON_DETAILS: {
      Frame frame = battle_background(options.seed);
      draw_pokemon_panel(frame, screen == Screen::POKEMON, offset);
      draw_button_icon(frame, ScenePiece::ICON_BUTTON_B, true, offset);
      return frame;
    }
    case Screen::STATUS_01:
    case Screen::STATUS_02:
    case Screen::STATUS_03: {
      // Unlike the status views during selection, this backdrop has no team columns and no timer
      // is added, but the border is the same.
      Frame frame = information_background(options.seed);
      draw_status_view(frame, status_page(screen), offset);
      return frame;
    }
    case Screen::CANCELING_YES:
    case Screen::CANCELING_NO: {
      Frame frame = battle_background(options.seed);
      draw_canceling_dialog(frame, screen == Screen::CANCELING_YES, offset);
      return frame;
    }
    case Screen::OPPONENT_TEAM: {
      Frame frame = battle_background(options.seed);
      draw_opponent_team_panel(frame, offset);
      draw_button_icon(frame, ScenePiece::ICON_BUTTON_B, false, offset);
      return frame;
    }
  }
  throw std::invalid_argument("unknown screen");
}

}  // namespace arenavox::sim
