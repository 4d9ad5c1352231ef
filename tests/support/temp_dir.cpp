/*
 * Gives a test its own folder and a temporary change of working directory, both undone on
 * destruction. Cleanup errors go into an error_code because an exception leaving a destructor
 * would end the program.
 */
#include "temp_dir.hpp"

#include <atomic>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

namespace arenavox::testing {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device random;
  // The process id separates parallel runs, and the counter separates objects within one process.
  path_ = std::filesystem::temp_directory_path() / ("arnvx-test-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(counter++) + "-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(std::string_view name, std::string_view content) const {
  const auto file = path_ / name;
  // The name may include folders, as in a/b.txt, and ofstream does not create them.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return file;
}

WorkingDirectory::WorkingDirectory(const std::filesystem::path& directory)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(directory);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace arenavox::testing
