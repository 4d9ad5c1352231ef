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

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>

#include "services/ocr/common.hpp"
#include "services/ocr/engines.hpp"
#include "support/async.hpp"

namespace ocr = arenavox::services::ocr;

namespace {

// Keys view string literals, which live for the whole run. The parser checks contains before at,
// so an unknown name falls through to usage() instead of throwing outside the try block.
const std::map<std::string_view, ocr::OcrLayout> HINTS = {
    {"general", ocr::OcrLayout::GENERAL},
    {"numbers", ocr::OcrLayout::NUMBERS},
    {"line", ocr::OcrLayout::LINE},
    {"block", ocr::OcrLayout::BLOCK},
};

const std::map<std::string_view, ocr::TextColor> COLORS = {
    {"white", ocr::TextColor::WHITE},
    {"white-yellow", ocr::TextColor::WHITE_AND_YELLOW},
    {"white-yellow-red", ocr::TextColor::WHITE_AND_YELLOW_AND_RED},
    {"gray", ocr::TextColor::GRAY},
};

// Returns the exit status 2 so main can end with it directly; 1 is kept for failures while reading
// or recognizing, 0 for success.
int usage() {
  std::fputs(
      "usage: arenavox-sv-ocr-read IMAGE [--hint general|numbers|line|block] [--lang TAG]\n"
      "       [--region TOP,BOTTOM,LEFT,RIGHT] [--prepare white|white-yellow|white-yellow-red|gray]\n"
      "       [--blur] [--save PREPARED.png]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> path;
  std::string lang = "ja";
  std::string save;
  ocr::OcrLayout hint = ocr::OcrLayout::GENERAL;
  std::optional<ocr::TextColor> color;
  std::optional<cv::Rect> region;
  bool blur = false;
  // A repeated option overrides its earlier value. An option that lacks its value, or has an
  // unknown one, matches no branch and ends in usage(), as does a second image path.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == "--hint" && has_value && HINTS.contains(argv[i + 1])) {
      hint = HINTS.at(argv[++i]);
    } else if (argument == "--lang" && has_value) {
      lang = argv[++i];
    } else if (argument == "--prepare" && has_value && COLORS.contains(argv[i + 1])) {
      color = COLORS.at(argv[++i]);
    } else if (argument == "--region" && has_value) {
      int top = 0, bottom = 0, left = 0, right = 0;
      if (std::sscanf(argv[++i], "%d,%d,%d,%d", &top, &bottom, &left, &right) != 4) return usage();
      // The option gives edges, while cv::Rect wants x, y, width, height, with right and bottom
      // exclusive: 10,50,20,120 becomes x=20, y=10, w=100, h=40.
      region = cv::Rect(left, top, right - left, bottom - top);
    } else if (argument == "--save" && has_value) {
      save = argv[++i];
    } else if (argument == "--blur") {
      blur = true;
    } else if (!argument.starts_with("--") && !path) {
      path = std::string(argument);
    } else {
      return usage();
    }
  }
  if (!path) return usage();

  try {
    cv::Mat image = cv::imread(*path, cv::IMREAD_UNCHANGED);
    if (image.empty()) throw std::runtime_error("cannot read the image " + *path);
    // Clipping to the image keeps OpenCV from throwing on a region that overhangs: x=150, w=100 in
    // an image 200 wide leaves w=50. The clone gives the cut its own pixels instead of a view into
    // the full image.
    if (region) image = image(*region & cv::Rect(0, 0, image.cols, image.rows)).clone();
    // Without --prepare this step is skipped, so --blur alone changes nothing.
    if (color) image = ocr::optimize_for_ocr(image, *color, blur);
    // Written before recognition, so the picture is there to inspect even if recognition throws.
    // Without --prepare it holds the plain cut or the whole image.
    if (!save.empty()) cv::imwrite(save, image);

    boost::asio::io_context loop;
    const ocr::OcrResult result = arenavox::support::run_to_completion(loop, ocr::recognize_text(image, lang, hint));
    fmt::print("text: {}\n", result.text);
    for (const ocr::OcrLine& line : result.lines) {
      fmt::print("line: {}\n", line.text);
      for (const ocr::OcrWord& word : line.words) {
        // Printed as returned for the image handed to recognize_text; the region's left and top
        // are not added back.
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
