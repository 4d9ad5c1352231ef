/*
 * Stamps images with local time and writes them as JPEG files named after the stamp. Both writers
 * build the name in the same way and report failure to write as false.
 */
#include "app/screenshots/images.hpp"

#include <fstream>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <spdlog/spdlog.h>

#include "support/platform.hpp"

namespace arenavox::app::screenshots {

LocalTime now_local() {
  // Everything below derives from this one reading, so that the date, the time and the fraction
  // belong to the same instant.
  const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const std::tm local = support::platform::local_time(seconds);
  // `tm_year` counts from 1900 and `tm_mon` from 0, so 124 and 1 stand for February 2024.
  const auto day =
      std::chrono::local_days{std::chrono::year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday};
  // The calendar fields stop at whole seconds; this brings back the microseconds.
  const auto within_second = now - std::chrono::floor<std::chrono::seconds>(now);
  return LocalTime{day.time_since_epoch()} + std::chrono::hours(local.tm_hour) + std::chrono::minutes(local.tm_min) +
         std::chrono::seconds(local.tm_sec) + within_second;
}

std::string timestamp_text(LocalTime timestamp) {
  // Rounding down to midnight splits the stamp into a date and a time of day.
  const auto day = std::chrono::floor<std::chrono::days>(timestamp);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{timestamp - day};
  // The zero padding keeps text order equal to time order: without it, 42 microseconds would sort
  // after 100000.
  return fmt::format("{:04}-{:02}-{:02}-{:02}-{:02}-{:02}-{:06}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

std::string image_file_name(LocalTime timestamp) { return timestamp_text(timestamp) + ".jpg"; }

bool save_image(const support::Frame& frame, std::optional<LocalTime> timestamp,
                const std::filesystem::path& directory) {
  const std::string name = image_file_name(timestamp.value_or(now_local()));
  spdlog::debug("Write the image: {}", name);
  // An empty `directory` leaves just the file name, which is relative to the working directory.
  return cv::imwrite((directory / name).string(), frame, {cv::IMWRITE_JPEG_QUALITY, 100});
}

bool save_encoded_image(std::span<const std::uint8_t> image, std::optional<LocalTime> timestamp,
                        const std::filesystem::path& directory) {
  const std::string name = image_file_name(timestamp.value_or(now_local()));
  spdlog::debug("Write the image: {}", name);
  const std::filesystem::path file = directory / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  // Nothing was written yet, so there is no partial file to remove.
  if (!out.is_open()) return false;
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  // Closing flushes what is still buffered and can itself fail, for example on a full disk, so the
  // stream is tested only afterwards.
  out.close();
  if (out) return true;
  // With an error code `remove` doesn't throw for a file system error, and the caller still gets
  // false for the failed write.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return false;
}

}  // namespace arenavox::app::screenshots
