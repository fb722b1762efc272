#pragma once
// The firmware images of one batch (the window's, norvyn-cli's): each read
// once, shared by every upload that sends it, and every one of them bytes of
// the file as it was when the batch began.
//
// Opening streams the file once through SHA-256 and the container checksum
// (never holding it): its fingerprint, which norvyn-cli's plan and journal
// name, and whether it is a container. A file whose header carries the
// container's mark but whose checksum fails is refused ("checksum error"): it
// is a damaged container, and sending it whole would hand every miner a
// broken file that merely passes the type test of its first byte.
//
// The upload sends a container's image for the miner's model, or the whole
// file when the container reader gives none (miner/upgrade.hpp); a sound
// container without an image for a model gives the whole file only when the
// options allow it. Miners of one model thus get the same bytes, and miners
// whose model the file has no image for all get the whole file: the cache
// holds one image per model and the whole file once, as read-only buffers
// that many uploads send at once. A model seen for the first time is read by
// the first upload that needs it; others needing it meanwhile wait for that
// read instead of making their own. Images live as long as the cache.
//
// Every read is checked against the fingerprint before its bytes are handed
// out: the whole file is hashed as read, and the file a container image was
// taken from is hashed again right after. A read that finds other bytes gives
// no image, for that model for good, and changed() turns true: a file
// replaced or rewritten during the batch never reaches a miner.
//
// Memory: the images handed out, each once, plus a fixed amount per model
// and one read buffer while a read runs.
//
// Thread-safe.

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "error.hpp"
#include "miner/records.hpp"

namespace miner {

struct FirmwareImage {
  std::shared_ptr<const std::string> bytes;
  bool wholeFile = false;  // the file itself, not a container's image
};

// What a file was when the batch began.
struct FileFingerprint {
  std::uint64_t size = 0;
  std::string sha256;  // lowercase hex
};

class ImageCache {
 public:
  struct Options {
    // A sound container without an image for a model: send that model the
    // whole container (as the window does), or nothing.
    bool wholeContainer = true;
  };

  // Reads `path` once for its fingerprint. Errors: the file cannot be
  // opened or read ("open PATH: ...", "read PATH: ..."), or it is a damaged
  // container ("checksum error").
  static Result<std::unique_ptr<ImageCache>> open(const std::string& path, Options options);
  static Result<std::unique_ptr<ImageCache>> open(const std::string& path) {
    return open(path, Options{});
  }

  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  const std::string& path() const { return path_; }
  const FileFingerprint& fingerprint() const { return fingerprint_; }
  // Its checksum held when opened.
  bool isContainer() const { return container_; }

  // The image for a miner of `model`, or why there is none: the whole file's
  // error (it cannot be read, or it fails the type tests), a sound
  // container's "no image for MINER / BOARD in the container" (the one
  // error of kind ErrorKind::notFound) when the options send no whole
  // container, or the file's change (changedMessage).
  Result<FirmwareImage> imageFor(const mtype& model);

  // Why the container reader gave no image for `model`, after imageFor has
  // answered for it (its kind says whether a sound container merely holds
  // no image for the model: Error::isNotFound); nothing when it gave one (or
  // was not asked).
  std::optional<Error> containerError(const mtype& model) const;

  // The SHA-256 (hex) of an image imageFor gave: the fingerprint's for the
  // whole file, each other image's hashed once. Empty when hashing failed.
  std::string sha256Of(const FirmwareImage& image);

  // A read found the file other than its fingerprint.
  bool changed() const;

  // Whether the file at the path still has its fingerprint, now: its bytes
  // hashed again, once. An error when it can no longer be read.
  Result<bool> unchangedOnDisk();

  // The error of an image withheld because the file changed.
  std::string changedMessage() const;

 private:
  using Shared = std::shared_future<Result<FirmwareImage>>;
  using ModelKey = std::pair<std::string, std::string>;  // Subtype, MinerType

  ImageCache(std::string path, Options options) : path_(std::move(path)), options_(options) {}

  Result<FirmwareImage> read(const mtype& model);
  Result<FirmwareImage> wholeFile();
  // The file's bytes on disk hash to the fingerprint.
  Result<bool> sameBytesOnDisk() const;
  Error changedError();

  const std::string path_;
  const Options options_;
  FileFingerprint fingerprint_;                              // set by open, then constant
  bool container_ = false;                                   // set by open, then constant
  mutable std::mutex mutex_;
  std::map<ModelKey, Shared> byModel_;               // guarded by mutex_
  std::optional<Shared> whole_;                      // guarded by mutex_
  std::map<ModelKey, Error> containerErrors_;        // guarded by mutex_
  std::map<const std::string*, std::string> hashes_;  // guarded by mutex_: by image buffer
  bool changed_ = false;                             // guarded by mutex_
};

}  // namespace miner
