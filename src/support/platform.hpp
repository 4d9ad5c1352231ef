#pragma once

// The few calls that differ between operating systems live behind this file.
#include <ctime>
#include <filesystem>
#include <string>

namespace arenavox::support::platform {

bool has_standard_error();

// The absolute path of the running executable, symbolic links resolved.
std::filesystem::path executable_path();

// The local calendar time of `time` (thread-safe localtime).
std::tm local_time(std::time_t time);

// Names the calling thread for debuggers and system tools (at most 15 characters are kept).
void set_current_thread_name(const std::string& name);

}  // namespace arenavox::support::platform
