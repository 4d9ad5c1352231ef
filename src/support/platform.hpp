#pragma once

// The few calls that differ between operating systems live behind this file.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

namespace arenavox::support::platform {

bool has_standard_error();

// The absolute path of the running executable, symbolic links resolved.
std::filesystem::path executable_path();

// The local calendar time of `time` (thread-safe localtime).
std::tm local_time(std::time_t time);

// The CPU time all threads of this process have used so far (user and system).
std::chrono::nanoseconds process_cpu_time();

// The most physical memory this process has held at once so far, in bytes (peak resident set).
std::uint64_t peak_resident_bytes();

// Has the C library's allocator serve every thread from at most `arenas` memory pools. With one
// pool per thread (glibc's way) the frames freed by one thread and the images of the OCR threads
// fragment many pools, and a run holds about 100 MB more than it uses. Call before threads start.
// Does nothing where the allocator has no such pools.
void limit_allocator_arenas(int arenas);

// Sets an environment variable of this process (for the libraries it loads after, and its
// children).
void set_environment_variable(const std::string& name, const std::string& value);

// Names the calling thread for debuggers and system tools (at most 15 characters are kept).
void set_current_thread_name(const std::string& name);

}  // namespace arenavox::support::platform
