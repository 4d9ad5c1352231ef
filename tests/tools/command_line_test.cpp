/*
 * Runs the developer tools as a user would and checks the exit status and what lands on each
 * output stream. Both tests walk a table of tools and arguments through run_tool, which keeps the
 * streams in files in a temporary folder. The first table holds command lines that must be
 * refused, the second the options that the help text must mention. Expectations do not stop the
 * loop, so one run reports every tool that deviates.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "tool_run.hpp"

namespace arenavox {
namespace {

using ::testing::HasSubstr;
using testing::run_tool;
using testing::TempDir;

// A wrong command line ends the tool at once with status 2 and a message that names the option
// (or the argument) and says what is wrong with it.
TEST(CommandLines, AWrongOptionOrValueIsNamedWithStatusTwo) {
  // `tool` leaves out the common program prefix, and `said` is only a part of the expected
  // message.
  struct Case {
    std::string tool;
    std::vector<std::string> arguments;
    std::string said;
  };
  // The wording tells kinds of limit apart: --seconds must be above 0, so 0 itself is out, while
  // --loops may be 1 and --seed may be 0. For key requests, x@1 has the right form but an unknown
  // key, whereas 1@0 fails on form because N counts from 1. Most replay cases add "." as the path,
  // so that a missing PATH is not what gets reported.
  const std::vector<Case> cases = {
      {"demo", {"--seconds", "abc"}, "--seconds: 'abc' is not a number"},
      {"demo", {"--seconds", "-5"}, "--seconds: -5 is not above 0"},
      {"demo", {"--seconds"}, "--seconds: 1 required N"},
      {"demo", {"--loops", "0"}, "--loops: 0 is below 1"},
      {"demo", {"--loops", "1.5"}, "--loops: '1.5' is not a whole number"},
      {"demo", {"--speak", "--no-speak"}, "--speak excludes --no-speak"},
      {"demo", {"--press", "x@3"}, "--press: x@3: no key 'x'; the keys are 1 (screenshot), a (ally-hp)"},
      {"demo", {"--press", "t@-1"}, "--press: 't@-1' is not KEY@SECONDS"},
      {"demo", {"--frobnicate"}, "not expected: --frobnicate"},
      {"save-frames", {"--config"}, "--config: 1 required SETTINGS_TOML missing"},
      {"save-frames", {"extra"}, "not expected: extra"},
      {"ocr-read", {}, "IMAGE is required"},
      {"ocr-read", {"x.png", "--hint", "foo"}, "--hint: foo not in {block,general,line,numbers}"},
      {"ocr-read", {"x.png", "--region", "1,2,3"}, "--region: '1,2,3' is not TOP,BOTTOM,LEFT,RIGHT"},
      {"ocr-read", {"x.png", "--prepare", "blue"}, "--prepare: blue not in"},
      {"ocr-accuracy", {"--threads", "x"}, "--threads: 'x' is not a whole number"},
      {"ocr-accuracy", {"--kind", "xx"}, "--kind: xx not in {hp,pp,move,log}"},
      {"ocr-accuracy", {"--typed", "--kind", "hp"}, "--kind excludes --typed"},
      {"ocr-accuracy", {"--fonts", "comic-sans"}, "no font named \"comic-sans\" (known: noto-bold,"},
      {"ocr-accuracy", {"--typed", "--fonts", "all"}, "--fonts excludes --typed"},
      {"ocr-accuracy", {"--charsets", "some"}, "--charsets: some not in {readers,none,all}"},
      {"move-accuracy", {"--charset", "yes"}, "--charset: yes not in {reader,on,off}"},
      {"move-accuracy", {"--screens", "0"}, "--screens: 0 is below 1"},
      {"move-accuracy", {"--seed", "-1"}, "--seed: -1 is below 0"},
      {"icon-benchmark", {"--every", "0"}, "--every: 0 is below 1"},
      {"icon-benchmark", {"--threads", "many"}, "--threads: 'many' is not a whole number"},
      {"hp-drains", {"--loud"}, "not expected: --loud"},
      {"generate-icons", {"a", "b", "c"}, "not expected: c"},
      {"generate-resources", {"a", "b"}, "not expected: b"},
      {"draw-icon", {"a", "b"}, "not expected: b"},
      {"replay", {"--request", "x@1", "."}, "--request: x@1: no key 'x' here; the keys are o, t, h, a, m, c, 1"},
      {"replay", {"--request", "1@0", "."}, "--request: '1@0' is not KEY@N"},
      {"replay", {"--request", "1", "."}, "--request: '1' is not KEY@N"},
      {"replay", {"--trace"}, "PATH is required"},
      {"replay", {"--unknown", "."}, "not expected: --unknown"},
      {"replay", {"-c"}, "--config"},
  };
  // One folder serves all runs, which is fine because they follow one another and each result is
  // returned before the next begins.
  const TempDir dir;
  for (const Case& c : cases) {
    // This text only labels failures, for example "demo --loops 0".
    const std::string line = fmt::format("{} {}", c.tool, fmt::join(c.arguments, " "));
    const auto run = run_tool("arenavox-sv-" + c.tool, c.arguments, dir.path());
    EXPECT_EQ(run.status, 2) << line;
    // A substring is compared, so the tool may put other text around the message.
    EXPECT_THAT(run.errors, HasSubstr(c.said)) << line;
    // The hint must carry the full program name, so that it can be typed as it stands.
    EXPECT_THAT(run.errors, HasSubstr(fmt::format("Run 'arenavox-sv-{} --help'", c.tool))) << line;
    // Standard output stays empty: the complaint belongs on the error stream, and a refused tool
    // must not have begun its normal output.
    EXPECT_EQ(run.output, "") << line;
  }
}

// --help describes every option on standard output and ends with status 0.
TEST(CommandLines, HelpDescribesEveryOption) {
  // Entries such as "--seconds N" include the placeholder, so renaming the value in the help
  // breaks the test as much as dropping the option does.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"demo",
       {"--seconds N", "--loops N", "--short", "--speak", "--no-speak", "--press KEY@SECONDS",
        "--save-frames DIRECTORY"}},
      {"replay", {"PATH", "--trace", "--request KEY@N", "-c,--config"}},
      {"save-frames", {"-c,--config SETTINGS_TOML"}},
      {"ocr-read", {"IMAGE", "--hint", "--lang", "--region", "--prepare", "--blur", "--save"}},
      {"ocr-accuracy", {"--threads", "--kind", "--fonts", "--save", "--charsets", "--quiet", "--typed"}},
      {"move-accuracy", {"--screens", "--threads", "--font", "--no-pp-plate", "--seed", "--charset", "--quiet"}},
      {"icon-benchmark", {"IMAGES", "--closest", "--every", "--threads"}},
  };
  const TempDir dir;
  for (const auto& [tool, options] : cases) {
    // --help goes alone, without the IMAGE or PATH that some tools otherwise require, so it must
    // be answered before missing arguments are reported.
    const auto run = run_tool("arenavox-sv-" + tool, {"--help"}, dir.path());
    EXPECT_EQ(run.status, 0) << tool;
    // Each option is looked for on its own, so their order in the help is free.
    for (const std::string& option : options) EXPECT_THAT(run.output, HasSubstr(option)) << tool;
  }
}

}  // namespace
}  // namespace arenavox
