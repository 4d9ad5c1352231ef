/*
 * Saves the icons that a recognition did not accept as PNG files and keeps their number within a
 * capacity. The constructor takes over the files already in the folder, keep adds new ones, and
 * both finish with remove_oldest. All of them share files_, a queue ordered by age, which works
 * because the time in each name makes name order and time order the same.
 */
#include "app/unknown_icons.hpp"

#include <algorithm>
#include <regex>
#include <system_error>

#include <opencv2/imgcodecs.hpp>
#include <spdlog/spdlog.h>

namespace arenavox::app {

namespace {

namespace fs = std::filesystem;

const std::regex& own_name() {
  // Group 1 is the repeated two-digit part of the time, so the place digit is group 2, which
  // place_of reads.
  static const std::regex pattern(R"(\d{4}(-\d{2}){5}-\d{6}-place([1-6])\.png)");
  return pattern;
}

}  // namespace

UnknownIconStore::UnknownIconStore(fs::path directory, std::size_t capacity)
    : directory_(std::move(directory)), capacity_(std::max<std::size_t>(capacity, 1)) {
  std::error_code error;
  if (!fs::exists(directory_, error)) return;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(directory_, error), end; !error && it != end; it.increment(error)) {
    // Other names never enter files_, and only files listed there are ever removed.
    if (place_of(it->path().filename().string())) found.push_back(it->path());
  }
  if (error) spdlog::warn("The unknown icons in {} cannot be listed: {}", directory_.string(), error.message());
  std::sort(found.begin(), found.end());  // the names sort by time
  files_.assign(found.begin(), found.end());
  remove_oldest();
}

std::vector<fs::path> UnknownIconStore::keep(const std::vector<services::RecognizedPlace>& places) {
  std::vector<fs::path> written;
  // With nothing to save, neither the folder nor last_ is touched; this also covers an empty list.
  if (std::all_of(places.begin(), places.end(), [](const auto& place) { return place.match.match.accepted; })) {
    return written;
  }
  // One time stamp for the recognition, later than any before it even if the clock is coarse.
  screenshots::LocalTime now = screenshots::now_local();
  // Also holds when the clock is set back. Equal stamps would give equal names, and the later icon
  // would overwrite the earlier one.
  if (last_ && now <= *last_) now = *last_ + std::chrono::microseconds(1);
  last_ = now;
  std::error_code error;
  fs::create_directories(directory_, error);
  for (const services::RecognizedPlace& place : places) {
    if (place.match.match.accepted) continue;
    const fs::path file = directory_ / file_name(now, place.match.placed.place);
    bool saved = false;
    // imwrite reports failure in two ways, by an exception or by returning false; either one skips
    // only this icon.
    try {
      saved = cv::imwrite(file.string(), place.match.placed.icon);
    } catch (const cv::Exception& exception) {
      spdlog::warn("An unknown icon cannot be saved as {}: {}", file.string(), exception.what());
      continue;
    }
    if (!saved) {
      spdlog::warn("An unknown icon cannot be saved as {}", file.string());
      continue;
    }
    files_.push_back(file);
    written.push_back(file);
  }
  remove_oldest();
  return written;
}

void UnknownIconStore::remove_oldest() {
  while (files_.size() > capacity_) {
    std::error_code error;
    fs::remove(files_.front(), error);
    if (error) spdlog::warn("An old unknown icon cannot be removed: {}: {}", files_.front().string(), error.message());
    // Dropped from the queue even if the removal failed, or the loop would never end. Such a file
    // is counted again when a new store lists the folder.
    files_.pop_front();
  }
}

std::string UnknownIconStore::file_name(screenshots::LocalTime timestamp, int place) {
  return screenshots::timestamp_text(timestamp) + "-place" + std::to_string(place + 1) + ".png";
}

std::optional<int> UnknownIconStore::place_of(std::string_view file_name) {
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(file_name.begin(), file_name.end(), match, own_name())) return std::nullopt;
  // The digit counts from 1 and the result from 0, the reverse of file_name: "place6" gives 5.
  return match[2].str()[0] - '1';
}

}  // namespace arenavox::app
