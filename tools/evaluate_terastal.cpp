// Runs the terastal detector over folders of saved frames (as arenavox-sv-save-frames writes
// them) and logs each summary, to see how the models fare on real captures.
//
//   arenavox-sv-evaluate-terastal DIR_PATTERN... [-m|--model ROOT] [-v|--verbose] [-s|--skip-ratio P]
//
// Each pattern is expanded like a file name pattern (*, ?, [...] in any part); every folder it
// matches gets a detector of its own and its files are read in name order. --model builds the
// references from a training tree instead of using the stored ones; --skip-ratio skips each
// file at random with that probability, as if frames had been dropped.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <spdlog/spdlog.h>

#include "domains/terastal.hpp"
#include "repository/arrays.hpp"
#include "services/images/terastal.hpp"
#include "services/terastal.hpp"
#include "support/logging.hpp"
#include "tools/common/command_line.hpp"

namespace {

namespace fs = std::filesystem;
using namespace arenavox;

// Whether `name` matches the shell pattern `pattern`: * any run, ? one character, [abc], [a-z]
// and [!abc] one of (or none of) a set. As in the shell, a leading dot is matched only by a dot.
bool matches(std::string_view pattern, std::string_view name) {
  if (!name.empty() && name.front() == '.' && (pattern.empty() || pattern.front() != '.')) return false;
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
      continue;
    }
    bool one = false;
    std::size_t next = p + 1;
    if (p < pattern.size() && pattern[p] == '?') {
      one = true;
    } else if (p < pattern.size() && pattern[p] == '[' && pattern.find(']', p + 2) != std::string_view::npos) {
      const std::size_t close = pattern.find(']', p + 2);
      std::size_t i = p + 1;
      const bool negated = pattern[i] == '!';
      if (negated) ++i;
      bool in_set = false;
      for (; i < close; ++i) {
        if (i + 2 < close && pattern[i + 1] == '-') {
          in_set = in_set || (name[n] >= pattern[i] && name[n] <= pattern[i + 2]);
          i += 2;
        } else {
          in_set = in_set || name[n] == pattern[i];
        }
      }
      one = in_set != negated;
      next = close + 1;
    } else if (p < pattern.size()) {
      one = pattern[p] == name[n];
    }
    if (one) {
      p = next;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool has_wildcard(std::string_view part) { return part.find_first_of("*?[") != std::string_view::npos; }

// The existing paths that `pattern` matches, in name order.
std::vector<fs::path> expand(const std::string& pattern) {
  const fs::path path(pattern);
  std::vector<fs::path> found = {path.has_root_path() ? path.root_path() : fs::path()};
  for (const fs::path& part : path.relative_path()) {
    std::vector<fs::path> next;
    for (const fs::path& base : found) {
      if (!has_wildcard(part.string())) {
        next.push_back(base / part);
        continue;
      }
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(base.empty() ? fs::path(".") : base, error)) {
        if (matches(part.string(), entry.path().filename().string())) next.push_back(base / entry.path().filename());
      }
    }
    std::sort(next.begin(), next.end());
    found = std::move(next);
  }
  std::erase_if(found, [](const fs::path& candidate) { return !fs::exists(candidate); });
  return found;
}

std::vector<fs::path> files_in_name_order(const fs::path& directory) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Runs the terastal detector over folders of saved frames and logs each summary.",
               "arenavox-sv-evaluate-terastal");
  std::vector<std::string> dirs;
  std::string model;
  bool verbose = false;
  double skip_ratio = 0.0;
  app.add_option("dirs", dirs, "folders of frames, as file name patterns (*, ?, [...])")->required();
  app.add_option("-m,--model", model, "a training tree to build the references from instead of the stored model");
  app.add_flag("-v,--verbose", verbose, "log at trace level (every frame's scores) instead of info");
  app.add_option("-s,--skip-ratio", skip_ratio, "probability with which each file is skipped")
      ->check(CLI::Range(0.0, 1.0))
      ->capture_default_str();
  if (const std::optional<int> status = arenavox::tools::parse_command_line(app, argc, argv)) return *status;
  support::configure_logging({});
  spdlog::set_level(verbose ? spdlog::level::trace : spdlog::level::info);
  try {
    const repository::ArrayRepository repository;
    const services::images::TerastalOmenDetector omen_detector(repository.load_terastal_omen_model());
    std::vector<repository::TeraTypeModel> references;
    if (model.empty()) {
      spdlog::info("Using the default model");
      references = repository.load_tera_type_models();
    } else {
      spdlog::info("Using newly trained model: {}", model);
      references = services::images::TeraTypeDetector::build_model(fs::path(model));
    }
    const services::images::TeraTypeDetector type_detector(std::move(references));
    spdlog::info("Skip ratio: {}", skip_ratio);
    std::mt19937_64 random(std::random_device{}());
    std::bernoulli_distribution skip(skip_ratio);
    for (const std::string& pattern : dirs) {
      for (const fs::path& directory : expand(pattern)) {
        if (!fs::is_directory(directory)) continue;
        services::terastal::TerastalDetector detector(omen_detector, type_detector);
        for (const fs::path& file : files_in_name_order(directory)) {
          if (skip(random)) {
            spdlog::info("Skipped: {}", file.string());
            continue;
          }
          const cv::Mat frame = cv::imread(file.string(), cv::IMREAD_COLOR);
          if (frame.empty()) {
            spdlog::warn("Not an image: {}", file.string());
            continue;
          }
          std::optional<domains::TeraTypeDetectionSummary> summary;
          try {
            summary = detector.detect(frame);
          } catch (const std::exception& error) {
            spdlog::warn("Cannot use {}: {}", file.string(), error.what());
            continue;
          }
          if (summary) {
            spdlog::info("{}: primary={}, secondary={}", file.string(), domains::to_string(summary->primary),
                         domains::to_string(summary->possible));
          }
        }
      }
    }
    return 0;
  } catch (const std::exception& error) {
    fmt::print(stderr, "evaluate-terastal: {}\n", error.what());
    return 1;
  }
}
