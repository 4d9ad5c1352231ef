#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/process.hpp"
#include "support/platform.hpp"
#include "temp_dir.hpp"

namespace arenavox {
namespace {

using testing::TempDir;

std::filesystem::path tool(const std::string& name) {
  return support::platform::executable_path().parent_path() / name;
}

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The texts of the lines that the demo prints as the speech stand-in receives them.
std::vector<std::string> spoken_lines(const std::string& output) {
  static const std::regex line(R"(^ *[0-9]+\.[0-9] s  spoken  (.*)$)");
  std::vector<std::string> texts;
  std::istringstream in(output);
  for (std::string text; std::getline(in, text);) {
    std::smatch match;
    if (std::regex_match(text, match, line)) texts.push_back(match[1]);
  }
  return texts;
}

// True when `wanted` occur in `texts` in this order (other texts may come between them).
bool in_order(const std::vector<std::string>& texts, const std::vector<std::string>& wanted) {
  auto at = texts.begin();
  for (const std::string& text : wanted) {
    at = std::find(at, texts.end(), text);
    if (at == texts.end()) return false;
    ++at;
  }
  return true;
}

// One run of the short scenario, shown once, shared by the tests of this suite.
class DemoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    status_ = sim::ChildProcess::spawn({.program = tool("arenavox-sv-demo"),
                                        .arguments = {"--short", "--loops", "1", "--seconds", "120", "--no-speak"},
                                        .standard_output = dir_->path() / "out.txt",
                                        .standard_error = dir_->path() / "err.txt"})
                  .wait();
    output_ = new std::string(read(dir_->path() / "out.txt"));
    errors_ = new std::string(read(dir_->path() / "err.txt"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete output_;
    delete errors_;
  }

  static inline TempDir* dir_ = nullptr;
  static inline int status_ = -1;
  static inline std::string* output_ = nullptr;
  static inline std::string* errors_ = nullptr;
};

TEST_F(DemoTest, TheProgramAnnouncesTheBattlesPhasesInOrderAndTheDemoExitsCleanly) {
  EXPECT_EQ(status_, 0) << *errors_;
  const std::vector<std::string> texts = spoken_lines(*output_);
  EXPECT_TRUE(in_order(texts, {"棒読みちゃんとの接続を確認しました。", "選出開始", "選出終了", "指示開始"})) << *output_;
  // One announcement per command phase: the move screen in between announces nothing.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "指示開始"), 2) << *output_;
  EXPECT_NE(output_->find("Demo ended: the scenario was shown 1 time(s). Spoken, in order"), std::string::npos)
      << *output_;
}

}  // namespace
}  // namespace arenavox
