#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "support/frame.hpp"

namespace arenavox::tools {

// The frame files of `paths`: each file as given, each directory's JPEG and PNG images in order
// of their names (what the frame-saving tool and the program's screenshot saving write sorts by
// time). Fails (std::filesystem::filesystem_error) when a directory cannot be listed.
std::vector<std::filesystem::path> frame_files(const std::vector<std::filesystem::path>& paths);

// The 1920×1080 frame in `file`, or why it holds none: "does not exist", "not a readable image",
// "1280×720, not a 1920×1080 frame".
std::expected<support::Frame, std::string> read_frame(const std::filesystem::path& file);

}  // namespace arenavox::tools
