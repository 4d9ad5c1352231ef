// Prints what recognize_text reads from an image file: the text, then each line with its words
// and their boxes. Optionally cuts a region and prepares it the way the readers do first.
//
//   arenavox-sv-ocr-read IMAGE [--hint general|numbers|line|block] [--lang TAG]
//                              [--region TOP,BOTTOM,LEFT,RIGHT]
//                              [--prepare white|white-yellow|white-yellow-red|gray] [--blur]
//                              [--save PREPARED.png]
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>

#include "services/ocr/common.hpp"
#include "services/ocr/engines.hpp"
#include "support/async.hpp"
#include "tools/common/command_line.hpp"

namespace ocr = arenavox::services::ocr;

namespace {

// The keys are also the accepted values of --hint, so the lookup by hint in main cannot miss once
// the command line has passed its check. The views point at string literals, which outlive the
// map. A layout added here is accepted at once, but the type_name shown in the help must be
// extended by hand.
const std::map<std::string_view, ocr::OcrLayout> HINTS = {
    {"general", ocr::OcrLayout::GENERAL},
    {"numbers", ocr::OcrLayout::NUMBERS},
    {"line", ocr::OcrLayout::LINE},
    {"block", ocr::OcrLayout::BLOCK},
};

// Checked and looked up in the same way for --prepare. There is no default entry: without the
// option the image goes to the recogniser unprepared.
const std::map<std::string_view, ocr::TextColor> COLORS = {
    {"white", ocr::TextColor::WHITE},
    {"white-yellow", ocr::TextColor::WHITE_AND_YELLOW},
    {"white-yellow-red", ocr::TextColor::WHITE_AND_YELLOW_AND_RED},
    {"gray", ocr::TextColor::GRAY},
};

template <typename Map>
std::vector<std::string> names_of(const Map& map) {
  // Copies the keys into owned strings for the option check; they come out in the map's sorted
  // order, not in the order written above.
  std::vector<std::string> names;
  for (const auto& [name, value] : map) names.emplace_back(name);
  return names;
}

// TOP,BOTTOM,LEFT,RIGHT in pixels, a region at least one pixel wide and high.
std::optional<cv::Rect> parse_region(const std::string& text) {
  int top = 0, bottom = 0, left = 0, right = 0;
  // Catches trailing text. "10,60,20,120" fills four values and sscanf returns 4; "10,60,20,120x"
  // also fills this one, returns 5 and is refused.
  char end = 0;
  if (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &top, &bottom, &left, &right, &end) != 4) return std::nullopt;
  if (bottom <= top || right <= left) return std::nullopt;
  // OpenCV wants x, y, width, height, so the order changes: 10,60,20,120 becomes x=20, y=10, 100
  // wide and 50 high.
  return cv::Rect(left, top, right - left, bottom - top);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> path;
  std::string lang = "ja";
  std::string save;
  std::string hint = "general";
  std::optional<std::string> color;
  std::optional<std::string> region_text;
  bool blur = false;
  CLI::App app(
      "Prints what recognize_text reads from an image: the text, then each line with its words and their boxes.",
      "arenavox-sv-ocr-read");
  app.add_option("IMAGE", path, "the image file")->required();
  app.add_option("--hint", hint, "the layout to expect")
      ->capture_default_str()
      ->check(CLI::IsMember(names_of(HINTS)))
      ->type_name("general|numbers|line|block");
  app.add_option("--lang", lang, "the language tag")->capture_default_str()->type_name("TAG");
  app.add_option("--region", region_text, "cut this region first, in pixels")
      ->type_name("TOP,BOTTOM,LEFT,RIGHT")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // An empty string tells CLI11 that the value passed; other text is the error it shows.
            return parse_region(text) ? ""
                                      : "'" + text + "' is not TOP,BOTTOM,LEFT,RIGHT with TOP < BOTTOM, LEFT < RIGHT";
          },
          ""));
  app.add_option("--prepare", color, "prepare the image as the readers do, keeping text of these colours")
      ->check(CLI::IsMember(names_of(COLORS)))
      ->type_name("white|white-yellow|white-yellow-red|gray");
  app.add_flag("--blur", blur, "blur while preparing");
  app.add_option("--save", save, "write the image as it is read")->type_name("PREPARED.png");
  if (const std::optional<int> status = arenavox::tools::parse_command_line(app, argc, argv)) return *status;
  // The validator has already parsed this text successfully, so an empty region here means that
  // --region was not given.
  const std::optional<cv::Rect> region = region_text ? parse_region(*region_text) : std::nullopt;

  try {
    // Keeps the file's own channels and bit depth, where the default mode would convert to 8-bit
    // BGR.
    cv::Mat image = cv::imread(*path, cv::IMREAD_UNCHANGED);
    if (image.empty()) throw std::runtime_error("cannot read the image " + *path);
    // OpenCV throws on a rectangle that leaves the image, hence the intersection: rows 50 to 150
    // of an image 100 high become rows 50 to 100. The clone gives the cut its own pixels.
    if (region) image = image(*region & cv::Rect(0, 0, image.cols, image.rows)).clone();
    if (color) image = ocr::optimize_for_ocr(image, COLORS.at(*color), blur);
    if (!save.empty()) cv::imwrite(save, image);

    boost::asio::io_context loop;
    const ocr::OcrResult result =
        arenavox::support::run_to_completion(loop, ocr::recognize_text(image, lang, HINTS.at(hint)));
    fmt::print("text: {}\n", result.text);
    for (const ocr::OcrLine& line : result.lines) {
      fmt::print("line: {}\n", line.text);
      for (const ocr::OcrWord& word : line.words) {
        // Printed as the recogniser gives it. It saw just the cut and prepared image, and the
        // offset of --region is not added back here.
        const ocr::OcrRect& r = word.bounding_rect;
        fmt::print("  word: {} @ x={} y={} w={} h={}\n", word.text, r.x, r.y, r.width, r.height);
      }
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "arenavox-sv-ocr-read: %s\n", error.what());
    return 1;
  }
}
