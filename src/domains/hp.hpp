#pragma once

#include <cstdint>
#include <string_view>

namespace arenavox::domains {

// The screen on which an HP value is shown.
enum class HpScene : std::uint8_t { COMMAND = 1, MOVE };

constexpr std::string_view to_string(HpScene scene) { return scene == HpScene::COMMAND ? "COMMAND" : "MOVE"; }

}  // namespace arenavox::domains
