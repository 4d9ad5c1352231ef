#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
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

// Writes an image already encoded (a fetched JPEG) as it is, under the same name; gives whether
// every byte was written. A file left incomplete is removed.
bool save_encoded_image(std::span<const std::uint8_t> image, std::optional<LocalTime> timestamp = std::nullopt,
                        const std::filesystem::path& directory = {});

}  // namespace arenavox::app::screenshots
