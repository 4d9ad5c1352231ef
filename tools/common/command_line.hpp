#pragma once

#include <optional>
#include <string_view>

#include <CLI/CLI.hpp>

namespace arenavox::tools {

// The exit status of a command line the tool cannot run with.
inline constexpr int EXIT_USAGE = 2;

// Parses a tool's command line into `app`. Returns the status to end with at once: 0 after
// --help (the help on standard output), EXIT_USAGE after a wrong option or value (a message on
// standard error that names it and says why); nothing when the tool should run.
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv);

// Reports a command line that parsed but cannot run (options that do not go together, a value
// only the tool can judge) as parse_command_line reports a wrong one; returns EXIT_USAGE.
int refuse_command_line(const CLI::App& app, std::string_view message);

// Values checked before they are converted, each refused with the value and the reason.
CLI::Validator positive_number();                // a number above 0: seconds, a ratio
CLI::Validator whole_number_from(long minimum);  // 1, 2, … for counts; 0, 1, … for a seed

}  // namespace arenavox::tools
