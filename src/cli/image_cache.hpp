#pragma once
// The firmware images of one batch, each read once and shared by every
// upload that sends it.
//
// The upload sends a container's image for the miner's model, or the whole
// file when the container reader fails (miner/upgrade.hpp). Miners of one
// model thus get the same bytes, and miners whose model the file has no
// image for all get the whole file: the cache holds one image per model and
// the whole file once, as read-only buffers that many uploads send at once.
// A model seen for the first time is read by the first upload that needs it;
// others needing it meanwhile wait for that read instead of making their
// own. Images live as long as the cache: the batch ends with it.
//
// Thread-safe.

#include <cstddef>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "error.hpp"
#include "miner/records.hpp"

namespace cli {

struct FirmwareImage {
  std::shared_ptr<const std::string> bytes;
  bool wholeFile = false;  // the file itself, not a container's image
};

class ImageCache {
 public:
  explicit ImageCache(std::string firmwarePath) : path_(std::move(firmwarePath)) {}
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The image for a miner of `model`, or why there is none (the whole file's
  // error: it cannot be read, or it fails the type tests).
  Result<FirmwareImage> imageFor(const miner::mtype& model);

  // Why the container reader gave no image for `model`, after imageFor has
  // answered for it; empty when it gave one (or was not asked).
  std::string containerError(const miner::mtype& model) const;

 private:
  using Shared = std::shared_future<Result<FirmwareImage>>;

  Result<FirmwareImage> wholeFile();

  const std::string path_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Shared> byModel_;  // guarded by mutex_
  std::optional<Shared> whole_;                                    // guarded by mutex_
  std::map<std::pair<std::string, std::string>, std::string> containerErrors_;  // guarded by mutex_
};

}  // namespace cli
