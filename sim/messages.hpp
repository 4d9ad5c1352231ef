#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "sim/text.hpp"

namespace arenavox::sim {

// How fast the game types a message in: about 40 characters a second, four a frame at ten
// frames a second.
inline constexpr std::size_t TYPED_CHARACTERS_PER_FRAME = 4;

// The characters of a message's lines (the spaces between runs are not typed).
std::size_t character_count(const std::vector<MessageLine>& lines);

// The message as it stands when the game has typed its first `characters` characters: line by
// line, run by run; a line's ruby shows once its line has begun. All of it when `characters` is
// at least the message's length.
std::vector<MessageLine> typed_in(const std::vector<MessageLine>& lines, std::size_t characters);

// The general message box: a dark box with yellow marks at two of its corners, its lines of
// white text kept clear of the dark band below the second line. `seed` chooses the box's grain;
// `typeface` draws the text instead of Noto Sans CJK Bold when given.
void draw_general_message_box(cv::Mat& frame, const std::vector<MessageLine>& lines, unsigned seed,
                              cv::Point offset = {}, const Typeface* typeface = nullptr);

// Only the box's top-left corner mark and the part of the box above `rows` rows from its top,
// as while it opens.
void draw_general_message_box_opening(cv::Mat& frame, int rows, unsigned seed);

// The battle log: a dark translucent band across the bottom of the scene and its lines of white
// and yellow text.
void draw_battle_message(cv::Mat& frame, const std::vector<MessageLine>& lines, cv::Point offset = {},
                         const Typeface* typeface = nullptr);

// Bright scenery where the battle log band stands when no message is shown: a white cloud, a
// yellow shape and a light, grainy patch close to the white text's bounds.
void draw_bright_scenery(cv::Mat& frame, std::uint64_t seed);

}  // namespace arenavox::sim
