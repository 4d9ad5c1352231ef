/*
 * Runs the icon-drawing program, which sits beside the test binary, into a temporary directory and
 * requires its output to equal the shipped icon byte for byte.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repository/resources.hpp"
#include "support/platform.hpp"
#include "temp_dir.hpp"

namespace arenavox {
namespace {

std::vector<char> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DrawIcon, TheShippedIconIsWhatTheToolDraws) {
  testing::TempDir dir;
  const auto tool = support::platform::executable_path().parent_path() / "arenavox-sv-draw-icon";
  const auto drawn = dir.path() / "arenavox.ico";
  const std::string command = "'" + tool.string() + "' '" + drawn.string() + "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto shipped = read_bytes(repository::resources::get_resources_path() / "arenavox.ico");
  // read_bytes gives an empty vector for a file it cannot open, so without this check two missing
  // files would compare equal.
  ASSERT_FALSE(shipped.empty());
  EXPECT_TRUE(read_bytes(drawn) == shipped) << "run arenavox-sv-draw-icon and commit resources/arenavox.ico";
}

}  // namespace
}  // namespace arenavox
