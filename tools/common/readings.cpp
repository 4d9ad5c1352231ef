#include "tools/common/readings.hpp"

#include <fmt/format.h>

namespace arenavox::tools {

std::string threshold_text(const services::images::Threshold& threshold) {
  return fmt::format("{} {:.2f}", threshold.inclusive ? ">=" : ">", threshold.value);
}

void ReadingsObserver::start(const support::Frame& frame) {
  readings_ = {};
  readings_.pieces = scenes_.score_pieces(frame);
}

}  // namespace arenavox::tools
