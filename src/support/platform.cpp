#include "support/platform.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace arenavox::support::platform {

bool has_standard_error() {
#ifdef _WIN32
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
#else
  return fcntl(STDERR_FILENO, F_GETFD) != -1;
#endif
}

}  // namespace arenavox::support::platform
