#pragma once
// Writes firmware container files for tests: the program itself only reads
// them. The writer encodes the layout on its own (it shares no code with the
// reader in src/firmware), so a fault in the reader's decoding shows up as a
// failing test instead of being mirrored here.
//
// Layout in brief: a 36-byte header of nine little-endian u32 (Magic,
// Version, HdrSize, ItemCount, ItemSize, DataOffset, Crc32, Reserve0,
// Reserve1), then 172-byte item records at 36 + 172 * i (four i8 lengths,
// Name[64], ChipModel[32], CtrlBoardModel[32], MinerModel[32], u32 DataOffset,
// i32 DataSize), then the images wherever the records say. Crc32 is zlib's
// CRC-32 of the whole file with bytes 24..27 taken as zero.
//
// By default every field is what a sound container holds; each option below
// overrides one thing so a test can build exactly the damage it needs.
// Thread-safety: plain functions over values; safe from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fixtures {

struct ContainerItem {
  std::string chip = {};   // ChipModel label (up to 32 bytes are stored)
  std::string board = {};  // CtrlBoardModel label (up to 32 bytes)
  std::string miner = {};  // MinerModel label (up to 32 bytes)
  std::string image = {};  // the image's bytes
  std::string name = {};   // Name (up to 64 bytes)

  // Where the image goes and what DataOffset says. Unset: images without an
  // offset are laid one after another from the container's dataStart, in
  // item order. Set: the image bytes (if any) are written there, the file
  // growing with zero bytes as needed.
  std::optional<std::uint32_t> offset = {};
  // DataSize as stored; unset: image.size().
  std::optional<std::int32_t> size = {};
  // Length bytes as stored; unset: the label's length (capped at its array).
  std::optional<std::int8_t> nameLen = {}, chipLen = {}, boardLen = {}, minerLen = {};
};

// Raw header fields; unset fields hold what a sound container has
// (0xABABABAB, 0, 36, item count, 172, 16384, the right CRC, 0, 0).
struct HeaderFields {
  std::optional<std::uint32_t> magic = {}, version = {}, hdrSize = {}, itemCount = {},
                               itemSize = {}, dataOffset = {}, crc32 = {}, reserve0 = {},
                               reserve1 = {};
};

struct ContainerLayout {
  std::vector<ContainerItem> items = {};
  HeaderFields header = {};
  // First byte of the images placed by the writer. Unset: 16384, or directly
  // behind the item table when the table is longer than that.
  std::optional<std::uint32_t> dataStart = {};
  std::string trailer = {};  // bytes after everything else
  bool wrongCrc = false;     // store the right CRC with its lowest bit flipped
};

// The container's bytes.
std::string buildContainer(const ContainerLayout& layout);

// CRC-32 of `bytes` with bytes 24..27 taken as zero (the container rule).
std::uint32_t containerCrc(std::string_view bytes);

// Stores containerCrc(bytes) at offset 24, e.g. after a test has edited,
// cut or extended a container. `bytes` must be at least 28 bytes long.
void seal(std::string& bytes);

// Writes `bytes` to `path`, replacing the file. Throws std::runtime_error on
// failure.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// buildContainer + writeFile.
void writeContainer(const std::filesystem::path& path, const ContainerLayout& layout);

}  // namespace fixtures
