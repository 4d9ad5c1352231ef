#include <cstdlib>

#include <spdlog/spdlog.h>

#include "main.hpp"

int main() {
  const int status = arenavox::main();
  // The polling thread may still be mid-cycle: end the process without running destructors
  // that it could still need.
  spdlog::default_logger_raw()->flush();
  std::_Exit(status);
}
