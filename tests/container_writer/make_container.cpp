// make_container OUT [--wrong-crc] ITEM...
//
// Writes a firmware container to OUT for tests that drive the whole program.
// ITEM is board:miner:IMAGEFILE (empty chip label, as the upload asks for) or
// chip:board:miner:IMAGEFILE; image file paths must not contain ':'.
// --wrong-crc stores a checksum that doesn't hold.

#include <fstream>
#include <iostream>
#include <sstream>

#include "container_writer.hpp"

namespace {

int usage() {
  std::cerr << "usage: make_container OUT [--wrong-crc] [chip:]board:miner:IMAGEFILE...\n";
  return 2;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  fixtures::ContainerLayout layout;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--wrong-crc") {
      layout.wrongCrc = true;
      continue;
    }
    auto parts = split(arg, ':');
    if (parts.size() == 3) parts.insert(parts.begin(), "");
    if (parts.size() != 4) return usage();
    std::ifstream image(parts[3], std::ios::binary);
    if (!image) {
      std::cerr << "make_container: cannot read " << parts[3] << "\n";
      return 1;
    }
    std::ostringstream bytes;
    bytes << image.rdbuf();
    layout.items.push_back(
        {.chip = parts[0], .board = parts[1], .miner = parts[2], .image = bytes.str()});
  }
  try {
    fixtures::writeContainer(argv[1], layout);
  } catch (const std::exception& e) {
    std::cerr << "make_container: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
