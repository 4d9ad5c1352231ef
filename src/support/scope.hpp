#pragma once

#include <functional>
#include <utility>

namespace arenavox::support {

// Runs its action once when it goes out of scope (normally or by an error); movable, not copyable.
class ScopeExit {
 public:
  ScopeExit() = default;
  explicit ScopeExit(std::function<void()> action) : action_(std::move(action)) {}
  ScopeExit(ScopeExit&& other) noexcept : action_(std::exchange(other.action_, nullptr)) {}
  ScopeExit& operator=(ScopeExit&& other) noexcept {
    if (this != &other) {
      run();
      action_ = std::exchange(other.action_, nullptr);
    }
    return *this;
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { run(); }

 private:
  void run() {
    if (auto action = std::exchange(action_, nullptr)) action();
  }
  std::function<void()> action_;
};

}  // namespace arenavox::support
