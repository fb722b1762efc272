#include "pages/assets.hpp"

#include <algorithm>
#include <cstring>

#include "pages/embedded_files.hpp"

namespace pages {

const Assets& assets() {
  static const Assets table = [] {
    Assets t;
    for (const EmbeddedFile& f : embeddedFiles()) t.emplace(f.path, f.contents);
    return t;
  }();
  return table;
}

fs FS;

Result<std::shared_ptr<OpenObject>> fs::open(std::string_view name) {
  if (name == "/") {
    // Aliasing constructor with no owner: the root is never deleted.
    return std::shared_ptr<OpenObject>(std::shared_ptr<void>(), this);
  }
  auto it = assets().find(name);
  if (it == assets().end()) return fail(std::string(fileDoesNotExist));
  return std::make_shared<file>(it->first, it->second);
}

Result<std::vector<std::unique_ptr<file>>> fs::readdir(int) {
  std::vector<std::unique_ptr<file>> entries;
  entries.reserve(assets().size());
  for (const auto& [path, contents] : assets())
    entries.push_back(std::make_unique<file>(path, contents));
  return entries;
}

Result<std::vector<std::unique_ptr<file>>> file::readdir(int) {
  return fail(std::string(notSupported));
}

Result<std::size_t> file::read(std::span<char> buffer) {
  if (position_ >= size_) return fail(std::string(endOfData));
  std::size_t n = std::min(buffer.size(), static_cast<std::size_t>(size_ - position_));
  std::memcpy(buffer.data(), contents_.data() + position_, n);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

Result<std::int64_t> file::seek(std::int64_t offset, int whence) {
  std::int64_t base = 0;
  switch (whence) {
    case seekStart:
      base = 0;
      break;
    case seekCurrent:
      base = position_;
      break;
    case seekEnd:
      base = size_;
      break;
    default:
      return fail(std::string(invalidWhence));
  }
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target)) return fail(std::string(positionOutOfRange));
  if (target < 0) return fail(std::string(negativePosition));
  position_ = target;
  return position_;
}

Result<unsigned char> file::readByte() {
  if (position_ >= size_) return fail(std::string(endOfData));
  return static_cast<unsigned char>(contents_[static_cast<std::size_t>(position_++)]);
}

Status file::unreadByte() {
  if (position_ <= 0) return fail(std::string(atBeginning));
  --position_;
  return {};
}

namespace {

// Decodes the UTF-8 sequence at the start of `s` (not empty). Sequences that
// are overlong, encode a surrogate, exceed U+10FFFF or are cut short are
// invalid and take one byte, giving U+FFFD.
file::Rune decodeRune(std::string_view s) {
  constexpr file::Rune invalid{U'\uFFFD', 1};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  int size = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return invalid;
  }
  if (s.size() < static_cast<std::size_t>(size)) return invalid;
  for (int i = 1; i < size; ++i) {
    unsigned char b = byte(static_cast<std::size_t>(i));
    unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return invalid;
    value = (value << 6) | (b & 0x3F);
  }
  return {value, size};
}

}  // namespace

Result<file::Rune> file::readRune() {
  if (position_ >= size_) return fail(std::string(endOfData));
  Rune r = decodeRune(contents_.substr(static_cast<std::size_t>(position_)));
  position_ += r.size;
  return r;
}

Result<std::int64_t> file::writeTo(const Sink& sink) {
  if (position_ >= size_) return 0;
  std::string_view rest = contents_.substr(static_cast<std::size_t>(position_));
  if (Status s = sink(rest); !s) return std::unexpected(s.error());
  position_ = size_;
  return static_cast<std::int64_t>(rest.size());
}

}  // namespace pages
