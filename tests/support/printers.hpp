/*
 * Gives GoogleTest a PrintTo overload for several domain and simulator types, so that a failed
 * comparison shows their text instead of raw bytes or numbers. Each overload stands in the
 * namespace of its type, where the lookup finds it.
 */
#pragma once

#include <ostream>

#include "domains/general.hpp"
#include "domains/hp.hpp"
#include "domains/scenes.hpp"
#include "domains/terastal.hpp"
#include "sim/screens.hpp"

// Readable values in test failure messages (found by GoogleTest through argument lookup).
namespace arenavox::domains {

inline void PrintTo(const Scene& scene, std::ostream* out) { *out << to_string(scene); }
inline void PrintTo(const TeraTypeDetection& detection, std::ostream* out) { *out << to_string(detection); }
inline void PrintTo(const TeraTypeDetectionSummary& summary, std::ostream* out) {
  *out << "primary " << to_string(summary.primary) << ", possible " << to_string(summary.possible);
}
// Printed as stored, without reducing: 8 of 16 shows as 8/16.
inline void PrintTo(const Fraction& fraction, std::ostream* out) {
  *out << fraction.numerator << "/" << fraction.denominator;
}
inline void PrintTo(HpScene scene, std::ostream* out) { *out << to_string(scene); }

}  // namespace arenavox::domains

namespace arenavox::sim {

inline void PrintTo(Screen screen, std::ostream* out) { *out << name(screen); }

}  // namespace arenavox::sim
