#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace arenavox::testing {

// What a developer tool printed and how it ended.
struct ToolRun {
  int status = -1;
  std::string output;
  std::string errors;
};

// Runs the tool `name` of build/bin to its end in `folder`, its streams kept in files there.
ToolRun run_tool(const std::string& name, std::vector<std::string> arguments, const std::filesystem::path& folder);

}  // namespace arenavox::testing
