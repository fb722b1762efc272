#include "miner/image_cache.hpp"

#include <memory>

#include "firmware/container.hpp"
#include "miner/upgrade.hpp"
#include "platform/crypto.hpp"
#include "platform/file.hpp"

namespace miner {
namespace {

struct Streamed {
  FileFingerprint fingerprint;
  firmware::ContainerCheck check;
};

// The file's bytes, streamed once through the hash and the container check.
Result<Streamed> stream(const std::string& path) {
  auto file = platform::File::openForReading(path);
  if (!file) return std::unexpected(file.error());
  Streamed out;
  platform::Sha256 hash;
  auto chunk = std::make_unique_for_overwrite<char[]>(firmware::chunkSize);
  for (;;) {
    auto n = file->read(chunk.get(), firmware::chunkSize);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    const std::string_view bytes(chunk.get(), *n);
    hash.update(bytes);
    out.check.update(bytes);
    out.fingerprint.size += *n;
  }
  auto hex = hash.finishHex();
  if (!hex) return std::unexpected(hex.error());
  out.fingerprint.sha256 = std::move(*hex);
  return out;
}

}  // namespace

Result<std::unique_ptr<ImageCache>> ImageCache::open(const std::string& path, Options options) {
  auto streamed = stream(path);
  if (!streamed) return std::unexpected(streamed.error());
  if (!streamed->check.checksumHolds() && streamed->check.marked()) return fail("checksum error");
  std::unique_ptr<ImageCache> cache(new ImageCache(path, options));
  cache->fingerprint_ = std::move(streamed->fingerprint);
  cache->container_ = streamed->check.checksumHolds();
  return cache;
}

// Both lookups follow one pattern: the first caller files a future under its
// key while holding the lock, reads outside it and fulfils the promise;
// everyone else waits on the filed future.

Result<FirmwareImage> ImageCache::imageFor(const mtype& model) {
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
  if (mine) promise.set_value(read(model));
  return shared.get();
}

Result<FirmwareImage> ImageCache::read(const mtype& model) {
  auto extracted = containerImage(path_, model);
  if (extracted) {
    // The reader opened the file anew: its bytes must still be the ones
    // fingerprinted.
    auto same = sameBytesOnDisk();
    if (!same) return std::unexpected(same.error());
    if (!*same) return std::unexpected(changedError());
    return FirmwareImage{std::make_shared<const std::string>(std::move(*extracted)), false};
  }
  {
    std::lock_guard lock(mutex_);
    containerErrors_[{model.Subtype, model.MinerType}] = extracted.error();
  }
  if (container_ && !options_.wholeContainer) {
    if (extracted.error().isNotFound())
      return fail("no image for " + model.MinerType + " / " + model.Subtype + " in the container",
                  ErrorKind::notFound);
    // A sound container that fails now has changed, or cannot be read.
    auto same = sameBytesOnDisk();
    if (same && !*same) return std::unexpected(changedError());
    return std::unexpected(extracted.error());
  }
  return wholeFile();
}

std::optional<Error> ImageCache::containerError(const mtype& model) const {
  std::lock_guard lock(mutex_);
  auto it = containerErrors_.find({model.Subtype, model.MinerType});
  if (it == containerErrors_.end()) return std::nullopt;
  return it->second;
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
    auto bytes = plainImage(path_);
    if (!bytes) {
      promise.set_value(std::unexpected(bytes.error()));
    } else {
      // The bytes to be sent are the ones hashed: no second read.
      const std::string_view pieces[] = {*bytes};
      auto hex = platform::sha256Hex(pieces);
      if (!hex) {
        promise.set_value(std::unexpected(hex.error()));
      } else if (*hex != fingerprint_.sha256) {
        promise.set_value(std::unexpected(changedError()));
      } else {
        promise.set_value(
            FirmwareImage{std::make_shared<const std::string>(std::move(*bytes)), true});
      }
    }
  }
  return shared.get();
}

Result<bool> ImageCache::sameBytesOnDisk() const {
  auto streamed = stream(path_);
  if (!streamed) return std::unexpected(streamed.error());
  return streamed->fingerprint.sha256 == fingerprint_.sha256;
}

std::string ImageCache::sha256Of(const FirmwareImage& image) {
  if (image.wholeFile) return fingerprint_.sha256;
  {
    std::lock_guard lock(mutex_);
    if (auto it = hashes_.find(image.bytes.get()); it != hashes_.end()) return it->second;
  }
  // Hashed outside the lock, which other miners' lookups need; two callers
  // at once hash the same bytes to the same text.
  const std::string_view pieces[] = {*image.bytes};
  std::string hex = platform::sha256Hex(pieces).value_or("");
  std::lock_guard lock(mutex_);
  return hashes_.try_emplace(image.bytes.get(), std::move(hex)).first->second;
}

bool ImageCache::changed() const {
  std::lock_guard lock(mutex_);
  return changed_;
}

Result<bool> ImageCache::unchangedOnDisk() {
  // Always the bytes: a rewrite of the same size within one tick of the
  // file system's clock (about 16 ms on Windows) keeps size and time alike.
  auto same = sameBytesOnDisk();
  if (same && !*same) {
    std::lock_guard lock(mutex_);
    changed_ = true;
  }
  return same;
}

std::string ImageCache::changedMessage() const {
  return "the firmware file changed after the batch began (its SHA-256 was " + fingerprint_.sha256 +
         "); nothing read from it since is sent";
}

Error ImageCache::changedError() {
  std::lock_guard lock(mutex_);
  changed_ = true;
  return Error{changedMessage()};
}

}  // namespace miner
