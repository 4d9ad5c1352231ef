/*
 * Turns a tool's arguments into either a go-ahead or an exit status, with one form of message for
 * every refusal. The validators check an option's text before CLI11 converts it and return the
 * reason for refusing it, or an empty string to accept.
 */
#include "tools/common/command_line.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include <fmt/format.h>

namespace arenavox::tools {

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::Success& help) {
    // CLI::Success derives from CLI::ParseError, so it has to be caught first or --help would be
    // refused as an error.
    return app.exit(help, std::cout, std::cerr);
  } catch (const CLI::ParseError& error) {
    return refuse_command_line(app, error.what());
  }
}

int refuse_command_line(const CLI::App& app, std::string_view message) {
  const std::string& tool = app.get_name();
  fmt::print(stderr, "{}: {}\nRun '{} --help' to see every option.\n", tool, message, tool);
  return EXIT_USAGE;
}

namespace {

// `text` whole as a number of type T, or nothing.
template <typename T>
std::optional<T> number(const std::string& text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Text left over counts as failure: "12x" stops at the x and gives nothing, as does an empty
  // string.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

CLI::Validator positive_number() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const std::optional<double> value = number<double>(text);
        if (!value) return fmt::format("'{}' is not a number", text);
        // Written as a negation so that "nan", which compares false with everything, is refused
        // here; "inf" passes and is caught by the next check.
        if (!(*value > 0)) return fmt::format("{} is not above 0", text);
        if (!std::isfinite(*value)) return fmt::format("{} is not a finite number", text);
        return {};
      },
      "NUMBER>0");
}

CLI::Validator whole_number_from(long minimum) {
  return CLI::Validator(
      [minimum](std::string& text) -> std::string {
        const std::optional<long> value = number<long>(text);
        if (!value) return fmt::format("'{}' is not a whole number", text);
        if (*value < minimum) return fmt::format("{} is below {}", text, minimum);
        return {};
      },
      fmt::format("INTEGER>={}", minimum));
}

}  // namespace arenavox::tools
