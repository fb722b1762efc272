#include "firmware/container.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/paths.hpp"

namespace firmware {
namespace {

std::uint32_t getU32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void putU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The label of `bytes` that is `length` bytes long, or an error when the
// length lies outside the array (the record must not be read past it).
template <std::size_t N>
Result<std::string_view> label(const std::array<char, N>& bytes, std::int8_t length,
                               const char* what, std::size_t idx) {
  if (length < 0 || static_cast<std::size_t>(length) > N) {
    return fail("invalid " + std::string(what) + " length " + std::to_string(length) + " in item " +
                std::to_string(idx));
  }
  return std::string_view(bytes.data(), static_cast<std::size_t>(length));
}

// Whether `item` carries the three labels; the board is looked at only when
// the chip matched, the miner model only when both did.
Result<bool> matches(const ItemAttr& item, std::size_t idx, std::string_view chip,
                     std::string_view board, std::string_view miner) {
  auto chipLabel = label(item.ChipModel, item.ChipModelLen, "chip model", idx);
  if (!chipLabel) return std::unexpected(chipLabel.error());
  if (*chipLabel != chip) return false;
  auto boardLabel = label(item.CtrlBoardModel, item.CtrlBoardModelLen, "control board model", idx);
  if (!boardLabel) return std::unexpected(boardLabel.error());
  if (*boardLabel != board) return false;
  auto minerLabel = label(item.MinerModel, item.MinerModelLen, "miner model", idx);
  if (!minerLabel) return std::unexpected(minerLabel.error());
  return *minerLabel == miner;
}

// The header a writer starts from: the mark (the low 32 bits of the format's
// magic), the data offset that leaves room for 95 records, and the sizes.
constexpr std::uint64_t magic = 0xABABABAB;
constexpr std::uint32_t dataOffset = 16384;
// File name taken, in the executable's folder, when no container path is given.
constexpr std::string_view targetName = "morvel.bin";

}  // namespace

std::array<unsigned char, Hdr::encodedSize> Hdr::encode() const {
  std::array<unsigned char, encodedSize> out{};
  const std::uint32_t fields[] = {Magic,      Version, HdrSize,  ItemCount, ItemSize,
                                  DataOffset, Crc32,   Reserve0, Reserve1};
  for (std::size_t i = 0; i < 9; ++i) putU32(out.data() + 4 * i, fields[i]);
  return out;
}

Hdr Hdr::decode(const unsigned char* p) {
  Hdr h;
  h.Magic = getU32(p);
  h.Version = getU32(p + 4);
  h.HdrSize = getU32(p + 8);
  h.ItemCount = getU32(p + 12);
  h.ItemSize = getU32(p + 16);
  h.DataOffset = getU32(p + 20);
  h.Crc32 = getU32(p + 24);
  h.Reserve0 = getU32(p + 28);
  h.Reserve1 = getU32(p + 32);
  return h;
}

bool Hdr::marked() const {
  return Magic == static_cast<std::uint32_t>(magic) && HdrSize == encodedSize &&
         ItemSize == ItemAttr::encodedSize;
}

void ContainerCheck::update(std::string_view bytes) {
  if (fed_ < Hdr::encodedSize) {
    const std::size_t take =
        std::min(bytes.size(), Hdr::encodedSize - static_cast<std::size_t>(fed_));
    std::copy_n(bytes.data(), take, head_.begin() + static_cast<std::ptrdiff_t>(fed_));
    fed_ += take;
    bytes.remove_prefix(take);
    if (fed_ < Hdr::encodedSize) return;
    // As Container::checkHdr takes it: the header with its checksum field
    // as zero, then the rest.
    Hdr zeroed = Hdr::decode(head_.data());
    zeroed.Crc32 = 0;
    const auto head = zeroed.encode();
    crc_ = crc32(0L, Z_NULL, 0);
    crc_ = crc32(crc_, head.data(), static_cast<uInt>(head.size()));
  }
  fed_ += bytes.size();
  while (!bytes.empty()) {
    const std::size_t part = std::min<std::size_t>(bytes.size(), 1u << 30);
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(part));
    bytes.remove_prefix(part);
  }
}

bool ContainerCheck::checksumHolds() const {
  return fed_ >= Hdr::encodedSize &&
         static_cast<std::uint32_t>(crc_) == Hdr::decode(head_.data()).Crc32;
}

bool ContainerCheck::marked() const {
  return fed_ >= Hdr::encodedSize && Hdr::decode(head_.data()).marked();
}

ItemAttr ItemAttr::decode(const unsigned char* p) {
  ItemAttr item;
  item.Namelen = static_cast<std::int8_t>(p[0]);
  item.ChipModelLen = static_cast<std::int8_t>(p[1]);
  item.CtrlBoardModelLen = static_cast<std::int8_t>(p[2]);
  item.MinerModelLen = static_cast<std::int8_t>(p[3]);
  std::memcpy(item.Name.data(), p + 4, 64);
  std::memcpy(item.ChipModel.data(), p + 68, 32);
  std::memcpy(item.CtrlBoardModel.data(), p + 100, 32);
  std::memcpy(item.MinerModel.data(), p + 132, 32);
  item.DataOffset = getU32(p + 164);
  item.DataSize = static_cast<std::int32_t>(getU32(p + 168));
  return item;
}

std::string defaultPath(const Result<std::filesystem::path>& executable) {
  std::filesystem::path folder = executable ? executable->parent_path() : std::filesystem::path();
  return (folder / targetName).string();
}

void Container::initHdr(std::int32_t version, const std::string& zip) {
  Hdr h;
  h.Magic = static_cast<std::uint32_t>(magic);
  h.Version = static_cast<std::uint32_t>(version);
  h.DataOffset = dataOffset;
  // The executable's folder is looked up whether or not a path is given.
  std::string fallback = defaultPath(platform::executablePath());
  filePath = zip.empty() ? fallback : zip;
  h.HdrSize = static_cast<std::uint32_t>(Hdr::encodedSize);
  h.ItemSize = static_cast<std::uint32_t>(ItemAttr::encodedSize);
  Header = h;
}

Container NewContainer(std::int32_t version, const std::string& zip, const std::string&) {
  Container c;
  c.initHdr(version, zip);
  return c;
}

bool Container::checkFileIsExist(const std::string& filename) {
  return platform::pathState(filename) != platform::PathState::absent;
}

Status Container::open(const std::string& target) {
  if (!target.empty()) filePath = target;
  if (checkFileIsExist(filePath)) {
    auto file = platform::File::openForReading(filePath);
    if (!file) return std::unexpected(file.error());
    fd = std::move(*file);
    Openflag = FlagAppend;
  } else {
    auto file = platform::File::create(filePath);
    if (!file) return std::unexpected(file.error());
    fd = std::move(*file);
    Openflag = FlagNew;
  }
  return {};
}

Status Container::readHdr() {
  if (Openflag == FlagNew) return {};
  // A failed positioning is not reported: the read below decides.
  (void)fd->seek(0);
  unsigned char buffer[Hdr::encodedSize];
  auto n = fd->read(reinterpret_cast<char*>(buffer), sizeof buffer);
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return fail(std::string(eofError));
  if (*n < sizeof buffer) return fail("invaild header");
  Header = Hdr::decode(buffer);
  auto crc = checkHdr(false);
  if (!crc) return std::unexpected(crc.error());
  return {};
}

Result<std::uint32_t> Container::checkHdr(bool gen) {
  Hdr zeroed = Header;
  zeroed.Crc32 = 0;
  auto head = zeroed.encode();
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, head.data(), static_cast<uInt>(head.size()));

  (void)fd->seek(std::uint64_t{Hdr::encodedSize});
  auto chunk = std::make_unique_for_overwrite<char[]>(chunkSize);
  for (;;) {
    auto n = fd->read(chunk.get(), chunkSize);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.get()), static_cast<uInt>(*n));
  }
  auto computed = static_cast<std::uint32_t>(crc);
  if (gen || computed == Header.Crc32) return computed;
  return fail("checksum error", ErrorKind::corruption);
}

Result<std::vector<ItemAttr>> Container::readAllItem() {
  std::vector<ItemAttr> items;
  for (std::uint32_t i = 0; i < Header.ItemCount; ++i) {
    auto item = readItem(i);
    if (!item) return std::unexpected(item.error());
    items.push_back(*item);
  }
  return items;
}

Result<ItemAttr> Container::readItem(std::uint32_t idx) {
  auto offset = static_cast<std::uint64_t>(idx) * std::uint64_t{ItemAttr::encodedSize} +
                std::uint64_t{Hdr::encodedSize};
  (void)fd->seek(offset);
  unsigned char buffer[ItemAttr::encodedSize];
  auto n = fd->read(reinterpret_cast<char*>(buffer), sizeof buffer);
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return fail(std::string(eofError));
  if (*n < sizeof buffer) return fail("invaild header");
  return ItemAttr::decode(buffer);
}

Result<std::string> Container::Extract(const std::string& chip, const std::string& board,
                                       const std::string& miner) {
  std::string image;
  auto status = ExtractInto(chip, board, miner, image);
  if (!status) return std::unexpected(status.error());
  return image;
}

Status Container::ExtractInto(const std::string& chip, const std::string& board,
                              const std::string& miner, std::string& out) {
  auto opened = open(filePath);
  if (!opened) return opened;
  struct CloseOnReturn {
    std::optional<platform::File>& file;
    ~CloseOnReturn() { file.reset(); }
  } closeOnReturn{fd};

  if (Openflag == FlagNew) return fail("file not existed");
  auto header = readHdr();
  if (!header) return header;
  auto items = readAllItem();
  if (!items) return std::unexpected(items.error());

  if (chip.empty() && board.empty() && miner.empty()) {
    auto all = getAllFile(*items);
    if (!all) return all;
    return fail("firmware not found", ErrorKind::notFound);
  }
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto match = matches((*items)[i], i, chip, board, miner);
    if (!match) return std::unexpected(match.error());
    if (*match) return getFile((*items)[i], out);
  }
  return fail("cant match file, info: " + chip + ", " + board + ", " + miner, ErrorKind::notFound);
}

Status Container::getAllFile(const std::vector<ItemAttr>& items) {
  for (const auto& item : items) {
    auto image = getFile(item);
    if (!image) return std::unexpected(image.error());
  }
  return {};
}

Result<std::string> Container::getFile(const ItemAttr& item) {
  std::string image;
  auto status = getFile(item, image);
  if (!status) return std::unexpected(status.error());
  return image;
}

Status Container::getFile(const ItemAttr& item, std::string& out) {
  if (item.DataSize < 0) return fail("invalid image size " + std::to_string(item.DataSize));
  auto positioned = fd->seek(item.DataOffset);
  if (!positioned) return positioned;

  const std::int64_t want = item.DataSize;
  const std::size_t kept = out.size();
  auto failWith = [&out, kept](Error error) {
    out.resize(kept);
    return std::unexpected(std::move(error));
  };
  // When the file can hold the image (DataSize comes from the file, so only
  // then), room for all of it is made up front and the chunks are read
  // straight into it: the image is never moved while it grows, and never
  // copied through a chunk buffer, which cost a fifth of the extraction.
  auto fileSize = fd->size();
  if (fileSize && std::uint64_t{item.DataOffset} + static_cast<std::uint64_t>(want) <= *fileSize) {
    const auto size = static_cast<std::size_t>(want);
    out.reserve(kept + size + spareRoom);
    std::optional<Error> readError;
    std::size_t got = 0;
    out.resize_and_overwrite(kept + size, [&](char* buffer, std::size_t) {
      while (got < size) {
        auto n = fd->read(buffer + kept + got, std::min(chunkSize, size - got));
        if (!n) {
          readError = n.error();
          break;
        }
        if (*n == 0) break;
        got += *n;
      }
      return kept + got;
    });
    if (readError) return failWith(std::move(*readError));
    if (got != size) return failWith(Error{"check write total size failed"});
    return {};
  }

  ByteSink sink = [&out](std::string_view bytes) -> Result<std::size_t> {
    out.append(bytes);
    return bytes.size();
  };
  auto chunk = std::make_unique_for_overwrite<char[]>(chunkSize);
  std::int64_t total = 0;
  for (;;) {
    auto n = fd->read(chunk.get(), chunkSize);
    if (!n) return failWith(n.error());
    if (*n == 0) break;
    total += static_cast<std::int64_t>(*n);
    // A chunk may run on into whatever follows the image: keep only its part.
    std::int64_t overshoot = total > want ? total - want : 0;
    total -= overshoot;
    auto written = write(chunk.get(), *n - static_cast<std::size_t>(overshoot), sink);
    if (!written) return failWith(written.error());
    if (overshoot > 0) break;
  }
  if (total != want) return failWith(Error{"check write total size failed"});
  out.reserve(out.size() + spareRoom);
  return {};
}

Status Container::write(const char* buf, std::size_t num, const ByteSink& iow) {
  std::size_t done = 0;
  for (;;) {
    auto took = iow(std::string_view(buf + done, num - done));
    if (!took) return std::unexpected(took.error());
    if (*took >= num - done) return {};
    if (*took == 0) return fail("short write");
    done += *took;
  }
}

}  // namespace firmware
