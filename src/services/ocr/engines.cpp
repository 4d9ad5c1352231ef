#include "services/ocr/engines.hpp"

#include "services/ocr/common.hpp"
#include "services/ocr/phrases.hpp"
#include "services/ocr/words.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <opencv2/imgproc.hpp>
#include <spdlog/spdlog.h>
#include <tesseract/baseapi.h>

#include "support/cpu_pool.hpp"
#include "support/scope.hpp"
#include "support/unicode.hpp"

namespace arenavox::services::ocr {

namespace {

constexpr int MIN_SIDE = 20;
constexpr int MAX_SIDE = 8192;
// Tesseract assumes this when an image carries no resolution; saying so keeps it from warning
// on every call. A real DPI value did not read any better.
constexpr int SOURCE_DPI = 70;

// What a number pair may hold; anything else it reads in "1/1" (V, i, l, o) is a guess.
constexpr const char* NUMBER_CHARACTERS = "0123456789/";

// Tesseract gets the text (INK_LEVEL and brighter) with this much room around it.
constexpr int MARGIN = 20;

constexpr const char* SYSTEM_TESSDATA = "/usr/share/tesseract-ocr/5/tessdata";

// The models we load, and the language tags (primary subtag) each one reads.
enum ModelId : std::size_t { JPN, ENG, MODEL_COUNT };
constexpr std::array<const char*, MODEL_COUNT> MODEL_NAMES = {"jpn", "eng"};

// Set on every instance before any recognition. Game text is light on dark and we invert it
// ourselves, so Tesseract's second, inverted pass only costs time. Without noise_rejrows=0
// Tesseract drops whole lines of Japanese as noise.
constexpr std::array<std::pair<const char*, const char*>, 2> VARIABLES = {{
    {"tessedit_do_invert", "0"},
    {"textord_noise_rejrows", "0"},
}};

std::optional<ModelId> model_for_language(const std::string& lang) {
  std::string primary = lang.substr(0, lang.find_first_of("-_"));
  std::ranges::transform(primary, primary.begin(), [](unsigned char c) { return std::tolower(c); });
  if (primary == "ja") return JPN;
  if (primary == "en") return ENG;
  return std::nullopt;
}

tesseract::PageSegMode page_segmentation(OcrLayout hint) {
  switch (hint) {
    case OcrLayout::GENERAL:
      return tesseract::PSM_AUTO;
    case OcrLayout::NUMBERS:
      return tesseract::PSM_SINGLE_LINE;
    case OcrLayout::LINE:
      return tesseract::PSM_SINGLE_LINE;
    case OcrLayout::BLOCK:
      return tesseract::PSM_SINGLE_BLOCK;
  }
  return tesseract::PSM_AUTO;
}

std::filesystem::path default_tessdata() {
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') return prefix;
  return SYSTEM_TESSDATA;
}

std::size_t default_thread_count() {
  // Two sets of instances serve the two HP reads of every frame at once; more would cost 46 MB of
  // models each for little gain on the eight move reads and a log box's phrases (docs/ocr.md).
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  return std::min<std::size_t>(cores, 2);
}

// What became of one model when the instances were made.
struct ModelState {
  std::filesystem::path file;
  bool present = false;    // the file exists
  std::string load_error;  // non-empty when it exists but Tesseract cannot load it
  bool usable() const { return present && load_error.empty(); }
};

// One set of Tesseract instances, one per usable model; used by one thread at a time.
struct Engines {
  std::array<std::unique_ptr<tesseract::TessBaseAPI>, MODEL_COUNT> apis;
};

// One recognition, prepared on the caller's thread: the inverted grey image belongs to it alone.
struct Job {
  cv::Mat image;
  ModelId model = JPN;
  tesseract::PageSegMode segmentation = tesseract::PSM_AUTO;
  const char* whitelist = "";  // the only characters it may read; "" for any
  // Where the image lies in the caller's: caller point = point / scale + offset.
  cv::Point2d offset;
  double scale = 1.0;
};

OcrResult recognise(tesseract::TessBaseAPI& api, const Job& job) {
  api.SetPageSegMode(job.segmentation);
  api.SetVariable("tessedit_char_whitelist", job.whitelist);
  api.SetImage(job.image.data, job.image.cols, job.image.rows, 1, static_cast<int>(job.image.step));
  api.SetSourceResolution(SOURCE_DPI);
  support::ScopeExit clear([&api] { api.Clear(); });
  if (api.Recognize(nullptr) != 0) throw OcrError("Tesseract could not recognise the image");
  return read_words(api, job.image, job.offset, job.scale);
}

// Scale of the image given to Tesseract, by layout. Narrow numbers such as 1/1 lose their
// solidus at the game's size and read right at 1.5 times it.
// Japanese read worse at any larger scale.
double scale_for(OcrLayout hint) { return hint == OcrLayout::NUMBERS ? 1.5 : 1.0; }

// A phrase is read as one raw line, dark on light like every job.
Job phrase_job(const cv::Mat& grey, const Phrase& phrase, ModelId model) {
  FramedPhrase framed = frame_phrase(grey, phrase.ink);
  Job job{.image = {},
          .model = model,
          .segmentation = tesseract::PSM_RAW_LINE,
          .whitelist = "",
          .offset = framed.offset,
          .scale = 1.0};
  cv::bitwise_not(framed.image, job.image);
  return job;
}

// Only the text and a margin go to Tesseract, whose time grows with the area, inverted to dark
// on light into an image of the job's own.
Job prepare(const cv::Mat& grey, OcrLayout hint, ModelId model) {
  Job job{.image = {},
          .model = model,
          .segmentation = page_segmentation(hint),
          .whitelist = hint == OcrLayout::NUMBERS ? NUMBER_CHARACTERS : "",
          .offset = {},
          .scale = scale_for(hint)};
  cv::Rect content(0, 0, grey.cols, grey.rows);
  std::vector<cv::Point> ink;
  cv::findNonZero(grey >= INK_LEVEL, ink);
  if (!ink.empty()) {
    const cv::Rect box = cv::boundingRect(ink);
    content &= cv::Rect(box.x - MARGIN, box.y - MARGIN, box.width + 2 * MARGIN, box.height + 2 * MARGIN);
  }
  job.offset = content.tl();
  cv::Mat cut = grey(content);
  if (job.scale != 1.0) cv::resize(cut, cut, cv::Size(), job.scale, job.scale, cv::INTER_LINEAR);
  cv::bitwise_not(cut, job.image);  // never in place: the caller's image may be shared
  return job;
}

// What one call sends to the workers, and how their readings make its result.
struct Plan {
  std::vector<Job> jobs;
  std::vector<Phrase> phrases;  // one per job when a block is read phrase by phrase, else none
  CharacterSet characters;      // holds the text of the jobs' whitelist when they have it
};

// Nothing for an image of one grey level: it holds no text, and on one line Tesseract would read
// noise into it.
std::optional<Plan> plan_for(const cv::Mat& image, OcrLayout hint, ModelId model, CharacterSet characters) {
  cv::Mat grey = image;
  if (image.channels() == 3) cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  double darkest = 0, brightest = 0;
  cv::minMaxLoc(grey, &darkest, &brightest);
  if (darkest == brightest) return std::nullopt;
  Plan plan;
  if (hint == OcrLayout::BLOCK || hint == OcrLayout::LINE) plan.phrases = find_phrases(grey);
  for (const Phrase& phrase : plan.phrases) plan.jobs.push_back(phrase_job(grey, phrase, model));
  if (plan.phrases.empty()) plan.jobs.push_back(prepare(grey, hint, model));
  if (!characters.empty()) {
    plan.characters = std::move(characters);
    for (Job& job : plan.jobs) job.whitelist = plan.characters.text().c_str();
  }
  return plan;
}

// A phrase is one word whatever Tesseract made of it; its box is its ink.
OcrResult assemble(const Plan& plan, std::vector<OcrResult> readings) {
  if (plan.phrases.empty()) return std::move(readings.front());
  OcrResult result;
  int current_line = -1;
  for (std::size_t i = 0; i < plan.phrases.size(); ++i) {
    std::string text;
    for (const OcrLine& line : readings[i].lines) {
      for (const OcrWord& word : line.words) text += word.text;
    }
    if (text.empty()) continue;
    const Phrase& phrase = plan.phrases[i];
    if (phrase.line != current_line) {
      result.lines.emplace_back();
      current_line = phrase.line;
    }
    OcrLine& line = result.lines.back();
    const cv::Rect& ink = phrase.ink;
    line.words.push_back(
        {settle_look_alikes(text), OcrRect{static_cast<double>(ink.x), static_cast<double>(ink.y),
                                           static_cast<double>(ink.width), static_cast<double>(ink.height)}});
    if (!line.text.empty()) line.text += ' ';
    line.text += line.words.back().text;
  }
  for (const OcrLine& line : result.lines) {
    if (!result.text.empty()) result.text += ' ';
    result.text += line.text;
  }
  return result;
}

// A few dark bars on white: enough for a first pass through the network, which is slower than
// the ones after it.
cv::Mat warm_up_image() {
  cv::Mat image(60, 160, CV_8UC1, cv::Scalar(255));
  for (int x = 20; x < 140; x += 30) cv::rectangle(image, cv::Rect(x, 15, 14, 30), cv::Scalar(0), cv::FILLED);
  return image;
}

// The jobs of one call, each read with whichever set of instances is free; the last one to
// finish makes the call's result and hands it to the caller's executor.
template <typename Handler, typename Work>
struct ReadingBatch {
  Plan plan;
  Handler handler;
  Work work;
  std::vector<OcrResult> readings;
  std::vector<std::exception_ptr> errors;
  std::atomic<std::size_t> remaining;

  ReadingBatch(Plan plan_, Handler handler_, Work work_)
      : plan(std::move(plan_)),
        handler(std::move(handler_)),
        work(std::move(work_)),
        readings(plan.jobs.size()),
        errors(plan.jobs.size()),
        remaining(plan.jobs.size()) {}

  void read(std::size_t index, Engines& engines) {
    const Job& job = plan.jobs[index];
    try {
      tesseract::TessBaseAPI* api = engines.apis[job.model].get();
      if (api == nullptr) throw OcrError("no OCR instance for the model");
      readings[index] = recognise(*api, job);
    } catch (...) {
      errors[index] = std::current_exception();
    }
    if (remaining.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::exception_ptr error;
    OcrResult result;
    const auto failed = std::ranges::find_if(errors, [](const std::exception_ptr& e) { return e != nullptr; });
    if (failed != errors.end()) {
      error = *failed;  // the first job's error, whichever finished first
    } else {
      result = assemble(plan, std::move(readings));
    }
    const auto caller = asio::prefer(work, asio::execution::outstanding_work.untracked);
    asio::post(caller, [handler = std::move(handler), work = std::move(work), error,
                        result = std::move(result)]() mutable { std::move(handler)(error, std::move(result)); });
  }
};

}  // namespace

CharacterSet CharacterSet::of(const std::vector<std::string>& texts) {
  std::u32string code_points;
  for (const std::string& text : texts) {
    code_points += support::unicode::to_utf32(text);
    code_points += support::unicode::to_utf32(support::unicode::nfkc(text));
  }
  std::ranges::sort(code_points);
  code_points.erase(std::ranges::unique(code_points).begin(), code_points.end());
  // Spaces part words; they are no characters to read.
  std::erase_if(code_points, [](char32_t c) { return c == U' ' || c == U'\u3000'; });
  CharacterSet set;
  if (code_points.empty()) return set;
  std::string text = support::unicode::to_utf8(code_points);
  set.set_ = std::make_shared<const Set>(Set{std::move(code_points), std::move(text)});
  return set;
}

bool CharacterSet::contains(char32_t code_point) const {
  return set_ != nullptr && std::ranges::binary_search(set_->code_points, code_point);
}

const std::string& CharacterSet::text() const {
  static const std::string none;
  return set_ == nullptr ? none : set_->text;
}

LanguageUnavailableError::LanguageUnavailableError(std::string language, const std::string& reason)
    : std::runtime_error("OCR language \"" + language + "\" is unavailable: " + reason),
      language_(std::move(language)) {}

// The recogniser's sets of Tesseract instances and the jobs waiting for one. A job runs on a
// worker of the CPU pool with a set of its own; the worker then takes the next job waiting with
// the same set, so at most one job per set runs at once and no worker waits for a set.
struct TextRecognizer::Pool {
  std::filesystem::path tessdata;
  std::array<ModelState, MODEL_COUNT> models;  // settled before the constructor returns
  support::CpuPool& workers;
  std::vector<std::unique_ptr<Engines>> sets;
  std::mutex mutex;                 // guards idle and waiting
  std::condition_variable settled;  // every set is idle and no job waits
  std::vector<Engines*> idle;
  std::deque<std::function<void(Engines&)>> waiting;

  Pool(TextRecognizerOptions options, support::CpuPool& workers_)
      : tessdata(options.tessdata.empty() ? default_tessdata() : std::move(options.tessdata)), workers(workers_) {
    for (std::size_t id = 0; id < MODEL_COUNT; ++id) {
      models[id].file = tessdata / (std::string(MODEL_NAMES[id]) + ".traineddata");
      std::error_code error;
      models[id].present = std::filesystem::is_regular_file(models[id].file, error);
    }
    // One set after the other: Tesseract's Init is not thread-safe.
    const std::size_t count = options.threads == 0 ? default_thread_count() : options.threads;
    for (std::size_t i = 0; i < count; ++i) {
      auto& engines = *sets.emplace_back(std::make_unique<Engines>());
      for (std::size_t id = 0; id < MODEL_COUNT; ++id) {
        try {
          load(engines, static_cast<ModelId>(id));
        } catch (const std::exception& error) {
          models[id].load_error =
              "Tesseract cannot load the OCR model " + models[id].file.string() + ": " + error.what();
        }
      }
    }
    workers.parallel_for(sets.size(), sets.size(), [this](std::size_t i) { warm_up(*sets[i]); });
    for (const auto& engines : sets) idle.push_back(engines.get());
    for (const ModelState& model : models) {
      if (!model.present) {
        spdlog::debug("OCR model {} is not installed.", model.file.string());
      } else if (!model.usable()) {
        spdlog::warn("{}", model.load_error);
      }
    }
  }

  ~Pool() {
    std::unique_lock lock(mutex);
    settled.wait(lock, [this] { return waiting.empty() && idle.size() == sets.size(); });
  }

  // Runs `job` on a worker with a free set, now or as soon as one is free.
  void submit(std::function<void(Engines&)> job) {
    Engines* engines = nullptr;
    {
      const std::lock_guard lock(mutex);
      if (idle.empty()) {
        waiting.push_back(std::move(job));
        return;
      }
      engines = idle.back();
      idle.pop_back();
    }
    asio::post(workers.executor(),
               [this, engines, job = std::move(job)]() mutable { serve(*engines, std::move(job)); });
  }

  // On a worker: `job`, then every job that waits meanwhile.
  void serve(Engines& engines, std::function<void(Engines&)> job) {
    for (;;) {
      job(engines);
      const std::lock_guard lock(mutex);
      if (waiting.empty()) {
        idle.push_back(&engines);
        if (idle.size() == sets.size()) settled.notify_all();
        return;
      }
      job = std::move(waiting.front());
      waiting.pop_front();
    }
  }

  // A first pass through the network is slower than the ones after it.
  static void warm_up(Engines& engines) {
    const cv::Mat image = warm_up_image();
    for (const auto& api : engines.apis) {
      if (!api) continue;
      try {
        recognise(*api, Job{.image = image,
                            .model = JPN,
                            .segmentation = tesseract::PSM_SINGLE_LINE,
                            .whitelist = "",
                            .offset = {},
                            .scale = 1.0});
      } catch (const std::exception& error) {
        spdlog::warn("The OCR warm-up failed: {}", error.what());
      }
    }
  }

  // A model that failed in one set is not tried in the others.
  void load(Engines& engines, ModelId id) {
    ModelState& model = models[id];
    if (!model.usable()) return;
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    const std::string datapath = tessdata.string();
    if (api->Init(datapath.c_str(), MODEL_NAMES[id], tesseract::OEM_LSTM_ONLY) != 0) {
      model.load_error = "Tesseract cannot load the OCR model " + model.file.string() +
                         " (damaged, or not a Tesseract 4/5 LSTM model)";
      return;
    }
    for (const auto& [name, value] : VARIABLES) {
      if (!api->SetVariable(name, value)) {
        model.load_error = std::string("Tesseract does not know the variable ") + name;
        return;
      }
    }
    engines.apis[id] = std::move(api);
  }

  // Chooses the model for a call; throws what the call must fail with.
  ModelId model_for(const std::string& lang, OcrLayout hint) const {
    const std::optional<ModelId> id = model_for_language(lang);
    if (!id) throw LanguageUnavailableError(lang, "no OCR model reads this language");
    const ModelState& model = models[*id];
    if (!model.present) throw LanguageUnavailableError(lang, model.file.string() + " is not installed");
    if (!model.usable()) throw OcrError(model.load_error);
    // Digits and solidus read best with the English model; Japanese reads "/" as "7".
    if (hint == OcrLayout::NUMBERS && models[ENG].usable()) return ENG;
    return *id;
  }
};

TextRecognizer::TextRecognizer(TextRecognizerOptions options, support::CpuPool& workers)
    : pool_(std::make_unique<Pool>(std::move(options), workers)) {}

TextRecognizer::~TextRecognizer() = default;

TextRecognizer& TextRecognizer::shared() {
  static TextRecognizer& recognizer = *new TextRecognizer();  // never destroyed, see the header
  return recognizer;
}

std::size_t TextRecognizer::thread_count() const { return pool_->sets.size(); }

const std::filesystem::path& TextRecognizer::tessdata() const { return pool_->tessdata; }

asio::awaitable<OcrResult> TextRecognizer::recognize(cv::Mat image, std::string lang, OcrLayout hint,
                                                     CharacterSet characters) {
  if (image.empty() || image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3)) {
    throw std::invalid_argument("recognize_text needs an 8-bit image with one or three channels");
  }
  if (std::min(image.rows, image.cols) < MIN_SIDE || std::max(image.rows, image.cols) > MAX_SIDE) {
    throw std::invalid_argument("recognize_text needs an image of 20×20 to 8192×8192 pixels, not " +
                                std::to_string(image.cols) + "×" + std::to_string(image.rows));
  }
  const ModelId model = pool_->model_for(lang, hint);
  std::optional<Plan> plan = plan_for(image, hint, model, std::move(characters));
  if (!plan) co_return OcrResult{};

  auto initiate = [pool = pool_.get(), plan = std::move(*plan)](auto handler) mutable {
    // Work on the caller's loop until the result is handed over there. The count travels with
    // the result, so no worker touches the loop (which may be gone) once it has posted.
    auto work = asio::prefer(asio::get_associated_executor(handler, pool->workers.executor()),
                             asio::execution::outstanding_work.tracked);
    using Batch = ReadingBatch<decltype(handler), decltype(work)>;
    auto batch = std::make_shared<Batch>(std::move(plan), std::move(handler), std::move(work));
    for (std::size_t i = 0; i < batch->plan.jobs.size(); ++i) {
      pool->submit([batch, i](Engines& engines) { batch->read(i, engines); });
    }
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, OcrResult)>(
      std::move(initiate), asio::use_awaitable);
}

asio::awaitable<OcrResult> recognize_text(cv::Mat image, std::string lang, OcrLayout hint, CharacterSet characters) {
  return TextRecognizer::shared().recognize(std::move(image), std::move(lang), hint, std::move(characters));
}

RecognizeText recognize_on(TextRecognizer& recognizer) {
  return [&recognizer](cv::Mat image, std::string lang, OcrLayout hint, CharacterSet characters) {
    return recognizer.recognize(std::move(image), std::move(lang), hint, std::move(characters));
  };
}

}  // namespace arenavox::services::ocr
