#pragma once

#include <ostream>

#include "domains/scenes.hpp"

// Readable values in test failure messages (found by GoogleTest through argument lookup).
namespace arenavox::domains {

inline void PrintTo(const Scene& scene, std::ostream* out) { *out << to_string(scene); }

}  // namespace arenavox::domains
