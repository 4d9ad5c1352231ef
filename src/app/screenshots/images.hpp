#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/frame.hpp"

namespace arenavox::app::screenshots {

using LocalTime = std::chrono::local_time<std::chrono::microseconds>;

// The current local date and time, to the microsecond.
LocalTime now_local();

// "%Y-%m-%d-%H-%M-%S-%f": 2024-02-01-09-05-03-000042, which sorts by time.
std::string timestamp_text(LocalTime timestamp);

// "%Y-%m-%d-%H-%M-%S-%f.jpg": 2024-02-01-09-05-03-000042.jpg.
std::string image_file_name(LocalTime timestamp);

// Writes the frame as a JPEG of quality 100 named after the timestamp (now when absent) into
// `directory` (the working directory by default); gives the writer's success flag.
bool save_image(const support::Frame& frame, std::optional<LocalTime> timestamp = std::nullopt,
                const std::filesystem::path& directory = {});

}  // namespace arenavox::app::screenshots
