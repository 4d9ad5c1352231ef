/*
 * Starts child processes with posix_spawn, follows each until it is reaped, and looks programs up
 * in PATH. A ChildProcess keeps the pid in `id_` until poll() or wait() reaps the child; the exit
 * status then goes into `status_` and `id_` becomes -1, so that a pid the system may reuse is not
 * waited for again. stop() sends SIGTERM and, after a grace period, SIGKILL; the destructor and
 * move assignment use it too. On Windows spawn() throws and no program is found.
 */
#include "sim/process.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace arenavox::sim {

#ifndef _WIN32

namespace {

// Follows the shell's convention for signals: a child killed by SIGKILL, number 9, gives 137.
int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// The caller's environment with `overrides` set on top, as "NAME=value" strings.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    // Overridden names are left out here and added below, so no variable appears twice with two
    // values.
    if (!overrides.contains(name)) result.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) result.push_back(name + "=" + value);
  return result;
}

// The result points into `strings`, which must stay alive and unchanged until posix_spawn has
// returned. The closing null marks the end of the array for it.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  void open(int fd, const std::filesystem::path& path) {
    check(posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  }
  void chdir(const std::filesystem::path& path) {
    check(posix_spawn_file_actions_addchdir_np(&actions_, path.c_str()));
  }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  // These functions return their error number and do not set errno, so it is passed on directly.
  static void check(int error) {
    if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn_file_actions");
  }
  posix_spawn_file_actions_t actions_;
};

}  // namespace

ChildProcess ChildProcess::spawn(const ProcessOptions& options) {
  std::vector<std::string> arguments{options.program.string()};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environment = environment_with(options.environment);
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);

  FileActions actions;
  // The child carries the actions out in the order they were added. With chdir first, a relative
  // output path is taken from the working directory.
  if (!options.working_directory.empty()) actions.chdir(options.working_directory);
  const std::filesystem::path null_device = "/dev/null";
  // A file that was named wins over `quiet`, which sends only the streams without one to the null
  // device.
  if (options.standard_output || options.quiet) {
    actions.open(STDOUT_FILENO, options.standard_output.value_or(null_device));
  }
  if (options.standard_error || options.quiet) {
    actions.open(STDERR_FILENO, options.standard_error.value_or(null_device));
  }
  pid_t pid = 0;
  // Does not search PATH, so a bare program name needs find_program() first.
  const int error = posix_spawn(&pid, options.program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
  if (error != 0) {
    throw std::runtime_error(fmt::format("cannot start {}: {}", options.program.string(), std::strerror(error)));
  }
  return ChildProcess(pid);
}

std::optional<int> ChildProcess::poll() {
  if (status_ || id_ < 0) return status_;
  int wait_status = 0;
  const pid_t result = waitpid(static_cast<pid_t>(id_), &wait_status, WNOHANG);
  // Zero means that the child is still running, so nothing is recorded and the next call asks
  // again.
  if (result == 0) return std::nullopt;
  status_ = result < 0 ? -1 : status_of(wait_status);
  id_ = -1;
  return status_;
}

int ChildProcess::wait() {
  if (status_ || id_ < 0) return status_.value_or(-1);
  int wait_status = 0;
  pid_t result = 0;
  // A signal handled by the caller can interrupt waitpid; only that error is worth another try.
  do {
    result = waitpid(static_cast<pid_t>(id_), &wait_status, 0);
  } while (result < 0 && errno == EINTR);
  status_ = result < 0 ? -1 : status_of(wait_status);
  id_ = -1;
  return *status_;
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
  // A child that has already ended is reaped here and gets no signal.
  if (poll()) return *status_;
  ::kill(static_cast<pid_t>(id_), SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll()) return *status_;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(static_cast<pid_t>(id_), SIGKILL);
  // SIGKILL can be neither caught nor ignored, so this wait needs no time limit.
  return wait();
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // For "/a:/b" the rounds yield "/a" and then "/b"; with no colon left the rest becomes empty
    // and ends the loop.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Shells read an empty entry as the current directory; here it is skipped.
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

#else

ChildProcess ChildProcess::spawn(const ProcessOptions& options) {
  throw std::runtime_error(
      fmt::format("cannot start {}: child processes are not supported here", options.program.string()));
}

std::optional<int> ChildProcess::poll() { return status_; }
int ChildProcess::wait() { return status_.value_or(-1); }
int ChildProcess::stop(std::chrono::milliseconds) { return status_.value_or(-1); }
std::optional<std::filesystem::path> find_program(const std::string&) { return std::nullopt; }

#endif

// The source gives up its pid, so its destructor does not stop the child that has moved here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is stopped before its pid is overwritten, which can block for the
    // grace period.
    if (id_ >= 0) stop();
    id_ = std::exchange(other.id_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  // After a move or once reaped `id_` is -1 and nothing is done; a child still held does not
  // outlive its owner.
  if (id_ >= 0) stop();
}

}  // namespace arenavox::sim
