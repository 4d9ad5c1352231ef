#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "tool_run.hpp"
#include "zip_fixture.hpp"

namespace arenavox {
namespace {

namespace fs = std::filesystem;
using testing::run_tool;
using testing::TempDir;

// A font's figures are comparable from run to run only if it reads the same samples whichever
// fonts are measured with it: alone, or after another one in the list.
TEST(OcrAccuracy, AFontReadsTheSameCorpusAloneAsAmongOtherFonts) {
  const TempDir dir;
  const auto saved = [&](const std::string& fonts, const std::string& folder) {
    const auto run = run_tool("arenavox-sv-ocr-accuracy",
                              {"--fonts", fonts, "--kind", "pp", "--quiet", "--save", folder}, dir.path());
    EXPECT_EQ(run.status, 0) << run.errors;
  };
  saved("konatu", "alone");
  saved("maruberi,konatu", "among");
  int compared = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "alone")) {
    const fs::path other = dir.path() / "among" / entry.path().filename();
    ASSERT_TRUE(fs::exists(other)) << other;
    EXPECT_EQ(testing::read_file(entry.path()), testing::read_file(other)) << entry.path().filename();
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace arenavox
