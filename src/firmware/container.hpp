#pragma once
// Firmware container reader.
//
// A container is one file that carries several firmware images side by side,
// each labelled with the chip model, control-board model and miner model it is
// meant for. The firmware upload asks a miner for its model and takes only the
// matching image out of the container; any error here makes the upload send
// the file whole instead. This program never writes a container.
//
// Byte layout. Integers are little-endian; there is no padding anywhere. The
// sizes, the mark 0xABABABAB and the data offset 16384 are fixed by the format
// as the firmware packaging side writes it.
//
//   File:
//     0                  header, 36 bytes (Hdr)
//     36 + 172 * i       item record i, 172 bytes (ItemAttr), i < ItemCount
//     anywhere           the images: item i's image is DataSize bytes at its
//                        DataOffset. Images may come in any order, with gaps,
//                        overlapping each other or the header and table; each
//                        must lie wholly inside the file.
//
//   Hdr (nine unsigned 32-bit fields):
//      0 Magic       0xABABABAB; never checked
//      4 Version     never checked
//      8 HdrSize     36; ignored, the header is always 36 bytes
//     12 ItemCount   number of item records
//     16 ItemSize    172; ignored, records always start at 36 + 172 * i
//     20 DataOffset  16384 (room for 95 records); ignored, items carry their own
//     24 Crc32       checksum, see below
//     28 Reserve0
//     32 Reserve1
//
//   ItemAttr:
//      0 i8        Namelen            length of Name, 0..64
//      1 i8        ChipModelLen       length of ChipModel, 0..32
//      2 i8        CtrlBoardModelLen  length of CtrlBoardModel, 0..32
//      3 i8        MinerModelLen      length of MinerModel, 0..32
//      4 64 bytes  Name               image name; never looked at
//     68 32 bytes  ChipModel
//    100 32 bytes  CtrlBoardModel
//    132 32 bytes  MinerModel
//    164 u32       DataOffset         first byte of the image, from file start
//    168 i32       DataSize           image length, 0..2147483647
//
//   A label is the first n bytes of its array, n its length byte: no
//   terminator, no case folding, no trimming, compared byte for byte.
//
//   Crc32: the CRC-32 of zlib and PNG (reflected polynomial 0xEDB88320, initial
//   value and final exclusive-or 0xFFFFFFFF) of the whole file with bytes
//   24..27 taken as zero: the item table, gaps, images and any bytes behind the
//   last image included. It alone decides whether a file is a container.
//
// Reading: Extract opens the file, streams the whole of it through the CRC in
// 262144-byte chunks (never holding it), reads the item table one record at a
// time, and copies the one matching image into memory, so memory use is about
// DataSize plus one chunk. The file is closed on every way out of Extract.
//
// Thread-safety: none. A Container belongs to the one task that made it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/file.hpp"

namespace firmware {

// `openflag()` after the container file was missing and has been created empty.
inline constexpr std::string_view FlagNew = "new";
// `openflag()` after an existing container file was opened.
inline constexpr std::string_view FlagAppend = "append";

// Read size for the checksum and for images.
inline constexpr std::size_t chunkSize = 262144;
// The error of a header or record read that finds the end of the file.
inline constexpr std::string_view eofError = "EOF";
// Room left behind an image extracted by ExtractInto, so that the caller can
// close a form around it without moving the image to a larger buffer.
inline constexpr std::size_t spareRoom = 4096;

struct Hdr {
  std::uint32_t Magic = 0;
  std::uint32_t Version = 0;
  std::uint32_t HdrSize = 0;
  std::uint32_t ItemCount = 0;
  std::uint32_t ItemSize = 0;
  std::uint32_t DataOffset = 0;
  std::uint32_t Crc32 = 0;
  std::uint32_t Reserve0 = 0;
  std::uint32_t Reserve1 = 0;

  static constexpr std::size_t encodedSize = 36;
  std::array<unsigned char, encodedSize> encode() const;
  static Hdr decode(const unsigned char* bytes);  // reads encodedSize bytes

  // The mark and the two sizes that every container writer puts here. The
  // reader never needs them; they tell a damaged container (marked, its
  // checksum failing) from a plain image whose first byte happens to be
  // 0xAB, which fails the checksum too.
  bool marked() const;
};

struct ItemAttr {
  std::int8_t Namelen = 0;
  std::int8_t ChipModelLen = 0;
  std::int8_t CtrlBoardModelLen = 0;
  std::int8_t MinerModelLen = 0;
  std::array<char, 64> Name{};
  std::array<char, 32> ChipModel{};
  std::array<char, 32> CtrlBoardModel{};
  std::array<char, 32> MinerModel{};
  std::uint32_t DataOffset = 0;
  std::int32_t DataSize = 0;

  static constexpr std::size_t encodedSize = 172;
  static ItemAttr decode(const unsigned char* bytes);  // reads encodedSize bytes
};

// Takes bytes and answers how many it took (at least one unless offered
// none), or an error.
using ByteSink = std::function<Result<std::size_t>(std::string_view)>;

// What a whole file says of itself as a container, fed to it from its first
// byte to its last in pieces of any size, so that the file is never held:
// whether the checksum holds (which alone makes it a container) and whether
// its header is marked (Hdr::marked). Belongs to one task.
class ContainerCheck {
 public:
  void update(std::string_view bytes);
  // After the whole file was fed.
  bool checksumHolds() const;
  bool marked() const;

 private:
  std::array<unsigned char, Hdr::encodedSize> head_{};
  std::uint64_t fed_ = 0;
  unsigned long crc_ = 0;  // over the header (its checksum as zero) and what followed
};

// The default container path: "morvel.bin" in the folder of `executable`, or
// in the working folder when the executable's path is unknown.
std::string defaultPath(const Result<std::filesystem::path>& executable);

// One container file, read anew by every Extract. Made by NewContainer.
class Container {
 public:
  // The image whose chip, control-board and miner-model labels equal the
  // selectors byte for byte (an empty selector matches only an empty label);
  // the first matching record wins, its error included. Errors, in the order
  // checked: the open or create error; "file not existed" (an empty file is
  // left at the path); the header's errors (eofError for an empty file,
  // "invaild header" for 1..35 bytes, "checksum error"); a record's errors
  // (eofError when it starts at or past the end of the file, "invaild
  // header" when it is cut short); a length byte outside its array on a
  // label the match looks at ("invalid chip model length 40 in item 2",
  // likewise "control board model" and "miner model"; Name's length is never
  // looked at); "cant match file, info: CHIP, BOARD, MINER"; the image's
  // errors ("check write total size failed" when the file ends first, and a
  // negative DataSize is refused before anything is read: "invalid image
  // size -5"). With all selectors empty no image is ever returned: every
  // image is read and the first one's error, or else "firmware not found",
  // comes back. The file is closed before returning.
  //
  // Callers decide on the kind, never on the text: "cant match file" and
  // "firmware not found" (a sound container without the image asked) are
  // ErrorKind::notFound, "checksum error" is ErrorKind::corruption, every
  // other error is ErrorKind::other.
  Result<std::string> Extract(const std::string& chip, const std::string& board,
                              const std::string& miner);

  // Extract, appending exactly the image to `out`, with spareRoom bytes of
  // capacity left behind it. On error `out` keeps its contents.
  Status ExtractInto(const std::string& chip, const std::string& board, const std::string& miner,
                     std::string& out);

  // What the last Extract saw: the header (the defaults until a header was
  // read), how the file was opened ("", FlagNew or FlagAppend), whether it
  // is still open (never, once Extract has returned), and its path.
  const Hdr& header() const { return Header; }
  const std::string& openflag() const { return Openflag; }
  bool isOpen() const { return fd.has_value(); }
  const std::string& path() const { return filePath; }

 private:
  friend Container NewContainer(std::int32_t, const std::string&, const std::string&);
  // The steps of Extract, for tests and measurements (container_steps.hpp).
  friend struct ContainerSteps;

  // Fills Header with the defaults a writer would start from (Magic,
  // Version, DataOffset, HdrSize, ItemSize) and sets filePath to `zip` or,
  // when it is empty, to defaultPath(the running executable).
  void initHdr(std::int32_t version, const std::string& zip);

  // Opens `target` (or filePath when `target` is empty; a non-empty target
  // replaces filePath) for reading only, so that a container the process may
  // not write is still read. A missing file is created empty and Openflag
  // becomes FlagNew; an existing one gives FlagAppend. On failure fd and
  // Openflag stay as they were.
  Status open(const std::string& target);

  // True unless a status query says `filename` doesn't exist; a query that
  // fails otherwise counts as existing.
  static bool checkFileIsExist(const std::string& filename);

  // Reads the 36-byte header into Header and verifies the checksum. Does
  // nothing for a file just created.
  Status readHdr();

  // Streams the file behind the header through the CRC and returns the value.
  // With `gen` false, a value that differs from Header.Crc32 is
  // "checksum error".
  Result<std::uint32_t> checkHdr(bool gen);

  // All ItemCount records in file order; the first failure ends the list.
  Result<std::vector<ItemAttr>> readAllItem();
  // Record `idx`, read at 36 + 172 * idx.
  Result<ItemAttr> readItem(std::uint32_t idx);

  // Reads every item's image in order and drops it; the first error wins.
  Status getAllFile(const std::vector<ItemAttr>& items);

  // The image of `item`: exactly DataSize bytes from its DataOffset, read in
  // chunks of chunkSize.
  Result<std::string> getFile(const ItemAttr& item);
  // The same, appended to `out`; on error `out` keeps its contents.
  Status getFile(const ItemAttr& item, std::string& out);

  // Offers bytes [0, num) of `buf` to `iow` until it has taken them all or
  // reports an error. A sink that takes nothing is a "short write".
  Status write(const char* buf, std::size_t num, const ByteSink& iow);

  Hdr Header;  // initHdr's defaults until readHdr replaces them
  std::string filePath;
  std::optional<platform::File> fd;  // open only inside Extract
  std::string Openflag;              // "", FlagNew or FlagAppend
};

// A Container for `zip` (or the default path) with the header defaults; the
// file is not touched until Extract. `unzip`, a destination folder, is
// accepted for the callers that name one and used by nothing.
Container NewContainer(std::int32_t version, const std::string& zip, const std::string& unzip);

}  // namespace firmware
