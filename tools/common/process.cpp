/*
 * Flushes stdout and the default logger explicitly, because std::_Exit may leave buffered output
 * unwritten.
 */
#include "tools/common/process.hpp"

#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

namespace arenavox::tools {

void end_process(int status) {
  std::fflush(stdout);
  spdlog::default_logger_raw()->flush();
  std::_Exit(status);
}

}  // namespace arenavox::tools
