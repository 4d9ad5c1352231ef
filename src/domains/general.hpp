#pragma once

namespace arenavox::domains {

// A pair of numbers as the screen shows them (current over maximum); never reduced.
// The denominator may be 0 when misread.
struct Fraction {
  int numerator = 0;
  int denominator = 0;

  friend bool operator==(const Fraction&, const Fraction&) = default;
};

}  // namespace arenavox::domains
