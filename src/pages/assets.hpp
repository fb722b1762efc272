#pragma once
// The page's files as a read-only file system with one root directory, the
// form in which the page server serves them.
//
// `assets` maps each path ("/index.html", "/js/app.1234abcd.js", ...) to the
// file's bytes. Both point into the read-only data the build linked into the
// program, so the table and every view handed out live as long as the
// process, and no file is ever copied: an open `file` is only a name and a
// read position over the shared bytes.
//
// Opening gives an `OpenObject`: the root `fs` itself for "/", a new `file`
// for a table path. Lookup is exact (no case folding, no path cleaning);
// cleaning request paths is the page server's business.
//
// Thread-safety: the table is immutable once built and `fs` has no state, so
// any number of threads open and read at once. Each `file` has its own
// position and belongs to one thread at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"

namespace pages {

using Assets = std::unordered_map<std::string_view, std::string_view>;

// The table from path to contents. The first call fills it from the linked
// page files; start-up calls it once before anything else runs, and it never
// changes afterwards.
const Assets& assets();

// Error texts of the file system. Reads at or past the end fail with
// `endOfData`, as a stream reports its end.
inline constexpr std::string_view fileDoesNotExist = "file does not exist";
inline constexpr std::string_view notSupported = "not supported";
inline constexpr std::string_view endOfData = "EOF";
inline constexpr std::string_view negativePosition = "seek: negative position";
inline constexpr std::string_view invalidWhence = "seek: invalid whence";
inline constexpr std::string_view positionOutOfRange = "seek: position out of range";
inline constexpr std::string_view atBeginning = "unread byte: at beginning of file";

inline bool isEndOfData(const Error& e) { return e.message == endOfData; }

// Origins of seek.
enum Whence : int { seekStart = 0, seekCurrent = 1, seekEnd = 2 };

// The zero time: no modification time is known. The page server sends no
// Last-Modified header for it.
using Time = std::chrono::system_clock::time_point;
inline constexpr Time zeroTime{};

class file;

// What both the root and an opened file offer. An open object is also its
// own file information (stat returns the object itself).
class OpenObject {
 public:
  virtual ~OpenObject() = default;

  // Closing holds nothing to release; it always succeeds.
  Status close() { return {}; }
  const OpenObject& stat() const { return *this; }

  virtual std::string name() const = 0;
  virtual std::int64_t size() const = 0;
  virtual std::uint32_t mode() const = 0;  // permission bits only
  Time modTime() const { return zeroTime; }
  virtual bool isDir() const = 0;
  const void* sys() const { return nullptr; }

  // The directory's entries; `count` is ignored and every entry is returned.
  virtual Result<std::vector<std::unique_ptr<file>>> readdir(int count) = 0;

  // Copies from the position into `buffer` and advances the position by the
  // count returned. Fails with `endOfData` at or past the end.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;

  // Moves the position to `offset` counted from the start, the position or
  // the end (`whence` 0, 1, 2) and returns the new position. A position
  // below 0 or another whence fails and leaves the position as it was; a
  // position past the end is allowed.
  virtual Result<std::int64_t> seek(std::int64_t offset, int whence) = 0;

 protected:
  OpenObject() = default;
  OpenObject(const OpenObject&) = default;
  OpenObject& operator=(const OpenObject&) = default;
};

// The root directory: no fields, no state.
class fs final : public OpenObject {
 public:
  // "/" gives the root itself (not owned: it lives as long as the process);
  // a table path gives a new `file` at position 0; anything else fails with
  // `fileDoesNotExist`.
  Result<std::shared_ptr<OpenObject>> open(std::string_view name);

  std::string name() const override { return "/"; }
  std::int64_t size() const override { return 0; }
  std::uint32_t mode() const override { return 0755; }  // no directory flag
  bool isDir() const override { return true; }

  // One new `file` per table entry, in no fixed order; never fails.
  Result<std::vector<std::unique_ptr<file>>> readdir(int count) override;
  // The server never reads or seeks a directory: nothing happens.
  Result<std::size_t> read(std::span<char>) override { return 0; }
  Result<std::int64_t> seek(std::int64_t, int) override { return 0; }
};

// The one root, handed to the page server.
extern fs FS;

// One opened file: its name, its size and a read position of its own over
// the contents shared with `assets`.
class file final : public OpenObject {
 public:
  file(std::string_view name, std::string_view contents)
      : name_(name), size_(static_cast<std::int64_t>(contents.size())), contents_(contents) {}

  std::string name() const override { return name_; }
  std::int64_t size() const override { return size_; }
  std::uint32_t mode() const override { return 0644; }
  bool isDir() const override { return false; }

  // Fails with `notSupported`.
  Result<std::vector<std::unique_ptr<file>>> readdir(int count) override;
  Result<std::size_t> read(std::span<char> buffer) override;
  Result<std::int64_t> seek(std::int64_t offset, int whence) override;

  // The byte at the position; fails with `endOfData` at or past the end.
  Result<unsigned char> readByte();
  // Moves the position back by one; fails with `atBeginning` at 0.
  Status unreadByte();

  struct Rune {
    char32_t value;
    int size;  // bytes taken
  };
  // Decodes one UTF-8 character at the position and advances past it. A byte
  // that starts no valid sequence gives U+FFFD and a size of 1. Fails with
  // `endOfData` at or past the end.
  Result<Rune> readRune();

  // Hands everything from the position to the end to `sink` (in one piece:
  // the view points into the shared contents) and moves the position to the
  // end. Returns the count written; a failing sink leaves the position.
  using Sink = std::function<Status(std::string_view)>;
  Result<std::int64_t> writeTo(const Sink& sink);

 private:
  std::string name_;
  std::int64_t size_;
  std::int64_t position_ = 0;
  std::string_view contents_;
};

}  // namespace pages
