#include "container_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace fixtures {
namespace {

constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kItemSize = 172;

void putU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put(std::string& bytes, std::size_t at, std::string_view data) {
  if (data.empty()) return;
  if (bytes.size() < at + data.size()) bytes.resize(at + data.size(), '\0');
  std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// A label stored in an array of `width` bytes, with its length byte.
void putLabel(std::string& bytes, std::size_t lengthAt, std::size_t at, std::size_t width,
              const std::string& text, std::optional<std::int8_t> length) {
  std::string_view stored = std::string_view(text).substr(0, width);
  put(bytes, at, stored);
  bytes[lengthAt] = static_cast<char>(length ? *length : static_cast<std::int8_t>(stored.size()));
}

}  // namespace

std::uint32_t containerCrc(std::string_view bytes) {
  std::string head(bytes.substr(0, kHeaderSize));
  for (std::size_t i = 24; i < 28 && i < head.size(); ++i) head[i] = '\0';
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
  if (bytes.size() > kHeaderSize) {
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data() + kHeaderSize),
                  bytes.size() - kHeaderSize);
  }
  return static_cast<std::uint32_t>(crc);
}

void seal(std::string& bytes) {
  if (bytes.size() < 28) throw std::invalid_argument("container shorter than 28 bytes");
  putU32(bytes, 24, containerCrc(bytes));
}

std::string buildContainer(const ContainerLayout& layout) {
  const auto& h = layout.header;
  const std::size_t tableEnd = kHeaderSize + kItemSize * layout.items.size();
  std::string bytes(tableEnd, '\0');
  const std::uint32_t fields[] = {
      h.magic.value_or(0xABABABABu),
      h.version.value_or(0),
      h.hdrSize.value_or(kHeaderSize),
      h.itemCount.value_or(static_cast<std::uint32_t>(layout.items.size())),
      h.itemSize.value_or(kItemSize),
      h.dataOffset.value_or(16384),
      0,
      h.reserve0.value_or(0),
      h.reserve1.value_or(0),
  };
  for (std::size_t i = 0; i < 9; ++i) putU32(bytes, 4 * i, fields[i]);

  // Images go in after the whole table, so that one placed over the table wins.
  std::size_t next = layout.dataStart.value_or(std::max<std::size_t>(16384, tableEnd));
  std::vector<std::size_t> imageAt;
  for (std::size_t i = 0; i < layout.items.size(); ++i) {
    const ContainerItem& item = layout.items[i];
    const std::size_t at = kHeaderSize + kItemSize * i;
    putLabel(bytes, at + 0, at + 4, 64, item.name, item.nameLen);
    putLabel(bytes, at + 1, at + 68, 32, item.chip, item.chipLen);
    putLabel(bytes, at + 2, at + 100, 32, item.board, item.boardLen);
    putLabel(bytes, at + 3, at + 132, 32, item.miner, item.minerLen);
    imageAt.push_back(item.offset ? *item.offset : next);
    if (!item.offset) next += item.image.size();
    const auto size = item.size.value_or(static_cast<std::int32_t>(item.image.size()));
    putU32(bytes, at + 164, static_cast<std::uint32_t>(imageAt.back()));
    putU32(bytes, at + 168, static_cast<std::uint32_t>(size));
  }
  for (std::size_t i = 0; i < layout.items.size(); ++i) put(bytes, imageAt[i], layout.items[i].image);
  bytes += layout.trailer;

  std::uint32_t crc = containerCrc(bytes);
  if (layout.wrongCrc) crc ^= 1u;
  putU32(bytes, 24, h.crc32.value_or(crc));
  return bytes;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeContainer(const std::filesystem::path& path, const ContainerLayout& layout) {
  writeFile(path, buildContainer(layout));
}

}  // namespace fixtures
