#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <opencv2/core.hpp>

#include "sim/textures.hpp"
#include "support/frame.hpp"
#include "support/region.hpp"

namespace arenavox::sim {

// How far an element is drawn off its nominal place, in pixels (x right, y down).
struct Offset {
  int dx = 0;
  int dy = 0;
};

// The six places of the opponent's icons at team preview, top to bottom.
inline constexpr std::array<support::Region, 6> OPPONENT_ICON_PLACES = {{{236, 326, 1240, 1342},
                                                                         {338, 428, 1240, 1342},
                                                                         {440, 530, 1240, 1342},
                                                                         {542, 632, 1240, 1342},
                                                                         {644, 734, 1240, 1342},
                                                                         {746, 836, 1240, 1342}}};

// The colour of an empty icon place; grain and capture noise keep it within 208–240.
inline constexpr int ICON_PLACE_GREY = 224;

// Backgrounds. Each is deterministic from its seed.
// An in-battle frame: sky, ground, scenery and the two HP plates, without any screen element.
support::Frame battle_background(std::uint64_t seed);
// The light selection screen: the coloured border rows of an information view, the player's
// team on the left and the opponent's column with six empty icon places (OPPONENT_ICON_PLACES).
support::Frame selection_background(std::uint64_t seed);
// The light backdrop of the status screen, with the border rows of an information view.
support::Frame information_background(std::uint64_t seed);

// The characteristic elements of the battle screens, each drawn at its place in the frame.
enum class Element : std::uint8_t {
  INFORMATION_BORDER,  // the coloured top and bottom rows of the information views
  SELECTION_TIMER,
  SELECTION_BUTTON,
  SELECTION_COMPLETE,
  ESCAPE_ICON,
  Y_ICON_CENTER,
  ABILITY_LABEL,
  CANCELING_YES,  // the dialog with the cursor on yes
  CANCELING_NO,   // the dialog with the cursor on no
  STATUS_01,
  STATUS_02,
  STATUS_03,
  B_ICON_RIGHT,
  B_ICON_CENTER,
};

// The nominal top-left corner (x, y) of a scene piece in the frame.
cv::Point piece_place(ScenePiece name);
// Pastes a scene piece at its nominal place, moved by `offset`.
void draw_piece(support::Frame& frame, ScenePiece name, Offset offset = {});

void draw_information_border(support::Frame& frame);
void draw_selection_timer(support::Frame& frame, Offset offset = {});
void draw_selection_button(support::Frame& frame, Offset offset = {});
void draw_selection_complete(support::Frame& frame, Offset offset = {});
// The command menu with the escape icon.
void draw_command_menu(support::Frame& frame, Offset offset = {});
// A button icon: Y or B (ScenePiece::ICON_BUTTON_Y / ICON_BUTTON_B) at the centre bottom or
// (B only, as the game does) the right bottom.
void draw_button_icon(support::Frame& frame, ScenePiece icon, bool right_bottom, Offset offset = {});
// The Pokémon screen's panel with its ability label (no button icon).
void draw_pokemon_panel(support::Frame& frame, bool with_ability_label, Offset offset = {});
// The status view with page 0, 1 or 2 shown (pieces status-01 … status-03).
void draw_status_view(support::Frame& frame, int page, Offset offset = {});
// The dialog asking whether to cancel, with the cursor on yes or on no.
void draw_canceling_dialog(support::Frame& frame, bool cursor_on_yes, Offset offset = {});
// The view of the opponent's team opened from the command screen (no button icon).
void draw_opponent_team_panel(support::Frame& frame, Offset offset = {});

// The screens the simulator draws, each showing a fixed set of elements.
enum class Screen : std::uint8_t {
  BATTLE,               // in battle, no element
  SELECTION,            // timer, completion button, border, six empty icon places
  SELECTION_STATUS_01,  // selection with the status view open (it hides the button)
  SELECTION_STATUS_02,
  SELECTION_STATUS_03,
  SELECTION_COMPLETE,  // selection finished: its banner, border
  COMMAND,             // the command menu with the escape icon
  MOVE,                // move selection: Y icon at the centre bottom
  POKEMON,             // the Pokémon screen: ability label, B icon at the right bottom
  POKEMON_DETAILS,     // a page of the Pokémon screen without the label: only the B icon
  STATUS_01,           // the status view from the Pokémon screen, border
  STATUS_02,
  STATUS_03,
  CANCELING_YES,  // the cancel dialog, cursor on yes
  CANCELING_NO,   // the cancel dialog, cursor on no
  OPPONENT_TEAM,  // the opponent's team: B icon at the centre bottom
};

std::span<const Screen> all_screens();
std::string_view name(Screen screen);
std::span<const Element> elements(Screen screen);
bool shows(Screen screen, Element element);

struct ScreenOptions {
  std::uint64_t seed = 1;  // chooses the background
  Offset offset{};         // moves every element (not the border rows) off its place
};

// Draws `screen`: its background and its elements, as the game would show it.
support::Frame draw_screen(Screen screen, const ScreenOptions& options = {});

}  // namespace arenavox::sim
