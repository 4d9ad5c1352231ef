#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace arenavox::repository {

// A least-recently-used memo of at most `capacity` entries. It is meant for the handful of
// reference images a loader serves, so a short vector searched front to back (most recent
// first) beats any node-based map.
template <typename Key, typename Value>
class LruMemo {
 public:
  explicit LruMemo(std::size_t capacity) : capacity_(capacity) { entries_.reserve(capacity); }

  // The value for `key`, computed by `make(key)` on a miss; the entry becomes the most recent.
  template <typename Make>
  const Value& get(const Key& key, Make&& make) {
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == key; });
    if (found != entries_.end()) {
      std::rotate(entries_.begin(), found, found + 1);
      return entries_.front().second;
    }
    if (entries_.size() == capacity_) entries_.pop_back();
    entries_.emplace(entries_.begin(), key, std::forward<Make>(make)(key));
    return entries_.front().second;
  }

  std::size_t size() const { return entries_.size(); }
  bool contains(const Key& key) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == key; });
  }

 private:
  std::size_t capacity_;
  std::vector<std::pair<Key, Value>> entries_;
};

}  // namespace arenavox::repository
