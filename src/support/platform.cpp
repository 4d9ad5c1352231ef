/*
 * Gives the rest of the program one set of process, clock, allocator and thread calls, with the
 * Windows or POSIX branch picked at compile time. The functions keep no state of their own and do
 * not call each other.
 */
#include "support/platform.hpp"

#include <cstdint>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <psapi.h>
#else
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#endif

namespace arenavox::support::platform {

bool has_standard_error() {
#ifdef _WIN32
  // A null handle means that the process has no such stream, an invalid one that the lookup
  // failed.
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
#else
  // Reading the descriptor's flags writes nothing to the stream; it fails when descriptor 2 is
  // closed.
  return fcntl(STDERR_FILENO, F_GETFD) != -1;
#endif
}

std::filesystem::path executable_path() {
#ifdef _WIN32
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return std::filesystem::canonical(std::filesystem::path(std::wstring(buffer, length)));
#else
  return std::filesystem::canonical("/proc/self/exe");
#endif
}

std::tm local_time(std::time_t time) {
  std::tm result{};
#ifdef _WIN32
  localtime_s(&result, &time);
#else
  localtime_r(&time, &result);
#endif
  return result;
}

std::chrono::nanoseconds process_cpu_time() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto ticks = [](const FILETIME& time) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);  // 100 ns ticks
#else
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
#endif
}

std::uint64_t peak_resident_bytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
  return counters.PeakWorkingSetSize;
#else
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  // Widened first, so the product is computed in 64 bits: 2048 kilobytes give 2097152 bytes.
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
#endif
}

void limit_allocator_arenas(int arenas) {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, arenas);
#else
  (void)arenas;
#endif
}

void set_environment_variable(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  // The 1 overwrites an existing value, as _putenv_s does. An empty value differs: setenv stores
  // it, _putenv_s removes the variable.
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

void set_current_thread_name(const std::string& name) {
#ifdef _WIN32
  const std::wstring wide(name.begin(), name.end());  // thread names are ASCII here
  SetThreadDescription(GetCurrentThread(), wide.c_str());
#else
  // Linux rejects a longer name outright instead of cutting it, so "polling-thread-01" is passed
  // as "polling-thread-".
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

}  // namespace arenavox::support::platform
