/*
 * Turns the paths given to a tool into a list of frame files and loads them one at a time.
 * frame_files only lists, so a bad file comes to light in read_frame, which returns the reason as
 * text and lets the caller go on with the next.
 */
#include "tools/common/frames.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>

namespace arenavox::tools {

namespace {

namespace fs = std::filesystem;

bool is_image(const fs::path& file) {
  std::string extension = file.extension().string();
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold in non-ASCII names.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".jpg" || extension == ".jpeg" || extension == ".png";
}

}  // namespace

std::vector<fs::path> frame_files(const std::vector<fs::path>& paths) {
  std::vector<fs::path> files;
  for (const fs::path& path : paths) {
    if (!fs::is_directory(path)) {
      // Taken unchecked, even if it does not exist or is no image.
      files.push_back(path);
      continue;
    }
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.is_regular_file() && is_image(entry.path())) found.push_back(entry.path());
    }
    // A directory iterator gives its entries in no particular order.
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

std::expected<support::Frame, std::string> read_frame(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(file, error)) return std::unexpected("does not exist");
  support::Frame frame;
  try {
    frame = cv::imread(file.string(), cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    // An exception from OpenCV is reported like an unreadable file, through the empty check below.
    frame.release();
  }
  if (frame.empty()) return std::unexpected("not a readable image");
  if (frame.cols != support::FRAME_WIDTH || frame.rows != support::FRAME_HEIGHT) {
    return std::unexpected(fmt::format("{}×{}, not a 1920×1080 frame", frame.cols, frame.rows));
  }
  return frame;
}

}  // namespace arenavox::tools
