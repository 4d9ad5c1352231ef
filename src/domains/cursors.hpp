#pragma once

#include <compare>

namespace arenavox::domains {

// The selected item of a list and its 0-based position.
template <typename T>
struct Cursor {
  int index = 0;
  T content;

  friend bool operator==(const Cursor&, const Cursor&) = default;
};

}  // namespace arenavox::domains
