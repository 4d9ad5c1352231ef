#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace arenavox::domains {

enum class LogType : std::uint8_t { GENERAL = 1, BATTLE };

constexpr std::string_view to_string(LogType type) { return type == LogType::GENERAL ? "GENERAL" : "BATTLE"; }

// Lines of text read from one message box, top line first.
struct Log {
  LogType type = LogType::GENERAL;
  std::vector<std::string> lines;

  friend bool operator==(const Log&, const Log&) = default;
};

}  // namespace arenavox::domains
