#include "cli/image_cache.hpp"

#include "miner/upgrade.hpp"

namespace cli {

// Both lookups follow one pattern: the first caller files a future under its
// key while holding the lock, reads outside it and fulfils the promise;
// everyone else waits on the filed future.

Result<FirmwareImage> ImageCache::imageFor(const miner::mtype& model) {
  std::promise<Result<FirmwareImage>> promise;
  Shared shared;
  bool mine = false;
  {
    std::lock_guard lock(mutex_);
    auto [it, added] = byModel_.try_emplace({model.Subtype, model.MinerType});
    if (added) {
      it->second = promise.get_future().share();
      mine = true;
    }
    shared = it->second;
  }
  if (mine) {
    auto extracted = miner::containerImage(path_, model);
    if (extracted) {
      promise.set_value(
          FirmwareImage{std::make_shared<const std::string>(std::move(*extracted)), false});
    } else {
      {
        std::lock_guard lock(mutex_);
        containerErrors_[{model.Subtype, model.MinerType}] = extracted.error().message;
      }
      promise.set_value(wholeFile());
    }
  }
  return shared.get();
}

std::string ImageCache::containerError(const miner::mtype& model) const {
  std::lock_guard lock(mutex_);
  auto it = containerErrors_.find({model.Subtype, model.MinerType});
  return it == containerErrors_.end() ? "" : it->second;
}

Result<FirmwareImage> ImageCache::wholeFile() {
  std::promise<Result<FirmwareImage>> promise;
  Shared shared;
  bool mine = false;
  {
    std::lock_guard lock(mutex_);
    if (!whole_) {
      whole_ = promise.get_future().share();
      mine = true;
    }
    shared = *whole_;
  }
  if (mine) {
    auto bytes = miner::plainImage(path_);
    if (bytes) {
      promise.set_value(
          FirmwareImage{std::make_shared<const std::string>(std::move(*bytes)), true});
    } else {
      promise.set_value(std::unexpected(bytes.error()));
    }
  }
  return shared.get();
}

}  // namespace cli
