#pragma once
// A pool of idle handles filed under a key (where the handle's connection
// goes), with the limits common HTTP clients keep: a few per key, a bound in
// all, and an age after which an idle handle is dropped. Taking gives the
// key's most recently returned handle; dropping always drops the oldest.
//
// Thread-safe. Lookups go by key, so a scan with fifty probe threads that
// each take and give several times per address does not walk the whole pool
// under the lock; dropped handles are destroyed after the lock is released,
// since destroying one closes its connection.

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace miner {

template <class Handle>
class IdlePool {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t perKey;
    std::size_t total;
    Clock::duration maxIdle;
  };

  explicit IdlePool(Limits limits) : limits_(limits) {}

  // The key's most recently given handle, or none.
  std::optional<Handle> take(const std::string& key, Clock::time_point now = Clock::now()) {
    std::vector<Handle> dropped;
    std::optional<Handle> found;
    {
      std::lock_guard lock(mutex_);
      dropExpired(now, dropped);
      if (auto entries = byKey_.find(key); entries != byKey_.end()) {
        auto entry = entries->second.back();
        entries->second.pop_back();
        if (entries->second.empty()) byKey_.erase(entries);
        found = std::move(entry->handle);
        idle_.erase(entry);
      }
    }
    return found;
  }

  void give(const std::string& key, Handle handle, Clock::time_point now = Clock::now()) {
    std::vector<Handle> dropped;
    {
      std::lock_guard lock(mutex_);
      idle_.push_back({key, std::move(handle), now});
      auto& entries = byKey_[key];
      entries.push_back(std::prev(idle_.end()));
      if (entries.size() > limits_.perKey) dropOldestOf(entries.front(), dropped);
      if (idle_.size() > limits_.total) dropOldestOf(idle_.begin(), dropped);
      dropExpired(now, dropped);
    }
  }

  // Drops every idle handle filed under `key`.
  void drop(const std::string& key) {
    std::vector<Handle> dropped;
    {
      std::lock_guard lock(mutex_);
      while (byKey_.count(key) != 0) dropOldestOf(byKey_.find(key)->second.front(), dropped);
    }
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
  }

 private:
  struct Entry {
    std::string key;
    Handle handle;
    Clock::time_point since;
  };
  using Iterator = typename std::list<Entry>::iterator;

  // `entry` is the oldest of its key: the front of the key's list, since
  // handles are filed in the order given.
  void dropOldestOf(Iterator entry, std::vector<Handle>& dropped) {
    auto entries = byKey_.find(entry->key);
    entries->second.erase(entries->second.begin());
    if (entries->second.empty()) byKey_.erase(entries);
    dropped.push_back(std::move(entry->handle));
    idle_.erase(entry);
  }

  void dropExpired(Clock::time_point now, std::vector<Handle>& dropped) {
    while (!idle_.empty() && now - idle_.front().since > limits_.maxIdle) {
      dropOldestOf(idle_.begin(), dropped);
    }
  }

  const Limits limits_;
  mutable std::mutex mutex_;
  std::list<Entry> idle_;  // oldest first
  // Per key, its entries in idle_, oldest first.
  std::unordered_map<std::string, std::vector<Iterator>> byKey_;
};

}  // namespace miner
