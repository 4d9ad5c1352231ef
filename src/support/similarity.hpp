#pragma once

#include <cstddef>
#include <string_view>

namespace arenavox::support {

// The characters in the matching blocks of `a` and `b` by Ratcliff/Obershelp: the longest
// common substring (among equally long ones the earliest in `a`, then the earliest in `b`),
// then the same on the pieces left of it and on the pieces right of it, recursively.
std::size_t matching_characters(std::u32string_view a, std::u32string_view b);

// The Ratcliff/Obershelp similarity 2·M/T of two texts of code points, M the matching
// characters and T the length of both: 1.0 for equal texts, 0.0 when nothing is common.
// Two empty texts are equal (1.0).
double similarity_ratio(std::u32string_view a, std::u32string_view b);

}  // namespace arenavox::support
