#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/ocr/moves.hpp"

namespace arenavox::testing {

namespace asio = boost::asio;

// An OCR move reader that answers from its tables and records how it was called. Each read
// waits a few milliseconds, as OCR does, so that reads started together are in flight together.
class ScriptedMoveReader : public services::ocr::MoveReader {
 public:
  struct Call {
    std::string what;  // "name" or "pp"
    domains::MoveScene scene;
    int index;
    bool selected;  // name reads only
  };

  std::map<int, std::optional<std::string>> names;
  std::map<int, std::optional<domains::Fraction>> pps;
  std::optional<int> failing_index;    // that slot's name read fails with std::runtime_error
  std::function<void()> on_name_read;  // called as each name read starts
  std::vector<Call> calls;
  int most_in_flight = 0;

  asio::awaitable<std::optional<std::string>> read_name(support::Frame image, domains::MoveScene scene, int index,
                                                        bool selected) override;
  asio::awaitable<std::optional<domains::Fraction>> read_pp(support::Frame image, domains::MoveScene scene,
                                                            int index) override;

 private:
  asio::awaitable<void> pause();

  int in_flight_ = 0;
};

}  // namespace arenavox::testing
