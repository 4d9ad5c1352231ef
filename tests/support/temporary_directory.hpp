#pragma once

#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

namespace arenavox::testing {

// A fresh directory below the system's temporary directory, removed with everything in it
// when the object goes.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    do {
      path_ = base / fmt::format("arnvx-{:08x}{:08x}", random(), random());
    } while (!std::filesystem::create_directory(path_));
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace arenavox::testing
