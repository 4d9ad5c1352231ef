/*
 * Runs a table of frame lists through overlay_file_names and compares the names it returns, in the
 * order of the frames, with the expected ones. Each row goes in as one whole list, because a
 * frame's name depends on the other frames listed with it.
 */
#include "tools/common/overlay.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace arenavox::tools {
namespace {

namespace fs = std::filesystem;

// Every frame gets an overlay of its own: a name that no other frame shares keeps it, the
// shared ones are told apart by folder, then by frame number.
TEST(OverlayFileNames, KeepTheFramesNameWhereItIsUniqueAndNeverGiveTwoFramesOneName) {
  // "./f.png" is told apart by the real name of its folder, which depends on where the test runs,
  // so it has to be looked up here.
  const std::string here = fs::current_path().filename().string();
  struct Case {
    std::string label;
    std::vector<fs::path> frames;
    std::vector<std::string> names;
  };
  // The number added is the frame's place in the list, from 1. In the row with day1-0001.png, the
  // third frame keeps that unique name, so the first frame, which would get it by folder, becomes
  // day1-0001-1.png.
  const std::vector<Case> cases = {
      {"unique names", {"day1/0001.jpg", "day1/0002.png"}, {"0001.png", "0002.png"}},
      {"one name in two folders",
       {"day1/0001.jpg", "day2/0001.jpg", "day2/0002.jpg"},
       {"day1-0001.png", "day2-0001.png", "0002.png"}},
      {"two images of one name in one folder", {"in/a.jpg", "in/a.png"}, {"in-a.png", "in-a-2.png"}},
      {"the same file twice", {"in/a.png", "in/a.png"}, {"in-a.png", "in-a-2.png"}},
      {"two folders of one name", {"a/x/f.png", "b/x/f.png"}, {"x-f.png", "x-f-2.png"}},
      {"names alike but for case", {"x/A.png", "y/a.png"}, {"x-A.png", "y-a.png"}},
      {"a told-apart name that another frame has",
       {"day1/0001.jpg", "day2/0001.jpg", "day1-0001.png"},
       {"day1-0001-1.png", "day2-0001.png", "day1-0001.png"}},
      {"the working folder", {"./f.png", "sub/f.png"}, {here + "-f.png", "sub-f.png"}},
      {"the root", {"/f.png", "sub/f.png"}, {"f.png", "sub-f.png"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const fs::path& name : overlay_file_names(c.frames)) names.push_back(name.string());
    EXPECT_EQ(names, c.names) << c.label << ": " << fmt::format("{}", fmt::join(names, ", "));
  }
}

}  // namespace
}  // namespace arenavox::tools
