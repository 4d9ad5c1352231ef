#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "domains/general.hpp"
#include "domains/moves.hpp"
#include "sim/screens.hpp"
#include "sim/text.hpp"
#include "support/frame.hpp"

namespace arenavox::sim {

// What one move slot shows.
struct SlotMove {
  std::string name;
  domains::Fraction pp;
  std::optional<domains::Effectiveness> effectiveness;  // no mark when absent
};

// The four slots, top to bottom; an absent slot is drawn empty, as for a Pokémon that knows
// fewer than four moves.
using MoveSlots = std::array<std::optional<SlotMove>, 4>;

struct MoveScreenOptions {
  std::uint64_t seed = 1;              // chooses the background and the panels' grain
  Offset offset{};                     // moves the slots and the screen's elements off their places
  std::optional<int> cursor;           // the highlighted slot (move selection only)
  const Typeface* typeface = nullptr;  // draws the names and PP; Noto Sans CJK Bold when null
  // False draws the highlighted slot's PP straight on the highlight, without its plate: a look
  // the PP reading cannot cope with, kept to measure what the plate is for.
  bool pp_plate_under_cursor = true;
};

// Where a slot's panel lies, as a region of the frame: name, mark and PP inside it.
support::Region move_slot_rect(domains::MoveScene scene, int index);
// The dark plate that carries the PP in every slot of the move selection screen, the
// highlighted one too: the highlight's yellow would pass as yellow PP text.
support::Region pp_plate_rect(int index);

// Draws the four slots over whatever is in the frame. On the move selection screen the slot under
// the cursor is filled with the highlight colour, and its name and mark are drawn so that
// inverting them gives a normal slot's look (light text and mark on a dark ground); its PP keeps
// its own colour on its dark plate.
void draw_move_slots(support::Frame& frame, domains::MoveScene scene, const MoveSlots& slots,
                     const MoveScreenOptions& options = {});

// The move selection screen (Screen::MOVE) or the Pokémon screen (Screen::POKEMON) with its four
// slots, before capture.
support::Frame draw_move_screen(domains::MoveScene scene, const MoveSlots& slots,
                                const MoveScreenOptions& options = {});

}  // namespace arenavox::sim
