// Fuzzes the firmware container reader on whole files.
//
// Input: one control byte, then the file. Unless the control byte's low bit
// is set, the CRC field is rewritten to the checksum of the file before it is
// written out, so that mutations reach the item table and the images instead
// of all stopping at "checksum error". The selectors come from the control
// byte: the labels of an item of the file itself (so matches happen), all
// empty, or labels that match nothing.

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "firmware/container.hpp"

namespace {

std::string tempPath() {
  static const std::string path = [] {
    char name[] = "/tmp/norvyn_fuzz_container_XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(name);
  }();
  return path;
}

// The label of array [at, at + 32) of item `item`, by its length byte.
std::string label(const std::string& file, std::size_t item, std::size_t lenByte,
                  std::size_t at) {
  std::size_t base = 36 + 172 * item;
  if (base + 172 > file.size()) return "";
  int len = static_cast<std::int8_t>(file[base + lenByte]);
  if (len < 0 || len > 32) len = 32;
  return file.substr(base + at, static_cast<std::size_t>(len));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!(control & 1) && file.size() >= 28) {
    std::memset(file.data() + 24, 0, 4);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(file.data()), static_cast<uInt>(file.size()));
    for (int i = 0; i < 4; ++i) file[24 + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
  }
  const std::string path = tempPath();
  {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) std::abort();
    if (!file.empty() && std::fwrite(file.data(), 1, file.size(), out) != file.size()) std::abort();
    std::fclose(out);
  }

  const std::size_t item = (control >> 1) & 3;
  std::string chip = label(file, item, 1, 68);
  std::string board = label(file, item, 2, 100);
  std::string miner = label(file, item, 3, 132);
  switch ((control >> 3) & 3) {
    case 0: break;                                 // an item's own labels
    case 1: chip.clear(); break;                   // the upload's form: no chip label
    case 2: chip = board = miner = ""; break;      // nothing selected
    case 3: chip = "X"; board = "Y"; miner = "Z"; break;  // matches nothing
  }

  firmware::Container container = firmware::NewContainer(0, path, "./");
  auto image = container.Extract(chip, board, miner);
  if (image && image->size() > file.size()) std::abort();  // an image lies inside the file

  std::string out = "prefix";
  firmware::Container again = firmware::NewContainer(0, path, "./");
  auto status = again.ExtractInto(chip, board, miner, out);
  if (image.has_value() != status.has_value()) std::abort();  // same file, same answer
  if (status) {
    if (out != "prefix" + *image) std::abort();
    if (out.capacity() < out.size() + firmware::spareRoom) std::abort();
  } else if (out != "prefix") {
    std::abort();  // an error leaves the output as it was
  }
  return 0;
}
