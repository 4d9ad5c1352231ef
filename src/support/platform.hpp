#pragma once

// The few calls that differ between operating systems live behind this file.
#include <ctime>
#include <filesystem>

namespace arenavox::support::platform {

bool has_standard_error();

// The absolute path of the running executable, symbolic links resolved.
std::filesystem::path executable_path();

// The local calendar time of `time` (thread-safe localtime).
std::tm local_time(std::time_t time);

}  // namespace arenavox::support::platform
