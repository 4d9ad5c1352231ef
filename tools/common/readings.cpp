/*
 * Resets everything first, so a step that does not run leaves no stale reading.
 */
#include "tools/common/readings.hpp"

namespace arenavox::tools {

void ReadingsObserver::start(const support::Frame& frame) {
  readings_ = {};
  readings_.pieces = scenes_.score_pieces(frame);
}

}  // namespace arenavox::tools
