#pragma once

// Child processes for the demo and the tools' tests. Starting and ending processes differs
// between operating systems; this file is the one place that knows how (POSIX for now; on
// other systems ChildProcess::spawn fails with a runtime error).
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace arenavox::sim {

struct ProcessOptions {
  std::filesystem::path program{};
  std::vector<std::string> arguments{};
  std::filesystem::path working_directory{};               // empty: the caller's
  std::map<std::string, std::string> environment{};        // set in the child on top of the caller's
  std::optional<std::filesystem::path> standard_output{};  // a file instead of the caller's stream
  std::optional<std::filesystem::path> standard_error{};
  bool quiet = false;  // discard both streams (unless a file is given for one)
};

// A process started by this one. Ending it is the owner's business: the destructor ends a
// child that still runs (terminate, then kill after a grace period) and waits for it, so no
// child outlives its owner unnoticed.
class ChildProcess {
 public:
  // Starts `options.program`; fails with a runtime error naming the program when it cannot.
  static ChildProcess spawn(const ProcessOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The exit status once the process has ended: its own status, or 128 plus the signal
  // number when a signal ended it (as shells report it). Absent while it runs.
  std::optional<int> poll();
  // Waits until the process has ended and gives its exit status as poll() does.
  int wait();
  // Asks the process to end (SIGTERM), waits up to `grace` for it, then kills it; gives its
  // exit status.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  explicit ChildProcess(long id) : id_(id) {}

  long id_ = -1;  // -1 once the process has been waited for
  std::optional<int> status_;
};

// The full path of `name` found on the search path (PATH), or absent.
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace arenavox::sim
