// container_bench CONTAINER BOARD MINER [REPETITIONS]
//
// Times the container reader's verify + extract of the image labelled
// ("", BOARD, MINER) against the least any reader must do for the same
// answer: zlib's crc32 over the whole file in 256 KiB reads, then one read of
// the image into a fresh buffer. The two alternate, so drift of a shared
// machine hits both alike; medians of the repetitions give the ratio. The
// file should sit in the page cache (the first round warms it and is not
// counted), so the figure is the reader's own cost, not the disk's.

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "firmware/container.hpp"
#include "firmware/container_steps.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "container_bench: %s\n", message.c_str());
  std::exit(1);
}

struct Baseline {
  std::uint32_t crc;
  std::size_t imageBytes;
};

// crc32 over the file in chunkSize reads, then one pread of the image.
Baseline baseline(const std::string& path, std::uint32_t offset, std::size_t size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open " + path);
  auto chunk = std::make_unique_for_overwrite<unsigned char[]>(firmware::chunkSize);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    ssize_t n = ::read(fd, chunk.get(), firmware::chunkSize);
    if (n < 0) die("read failed");
    if (n == 0) break;
    crc = crc32(crc, chunk.get(), static_cast<uInt>(n));
  }
  auto image = std::make_unique_for_overwrite<char[]>(size);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, image.get() + got, size - got, static_cast<off_t>(offset + got));
    if (n <= 0) die("image read failed");
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {static_cast<std::uint32_t>(crc), got};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: container_bench CONTAINER BOARD MINER [REPETITIONS]\n");
    return 2;
  }
  const std::string path = argv[1], board = argv[2], minerModel = argv[3];
  const int repetitions = argc > 4 ? std::max(1, std::atoi(argv[4])) : 7;

  // Where the image lies, for the baseline's one read (not timed).
  firmware::Container probe = firmware::NewContainer(0, path, "");
  using firmware::ContainerSteps;
  if (auto opened = ContainerSteps::open(probe, path); !opened) die(opened.error().message);
  if (auto header = ContainerSteps::readHdr(probe); !header) die(header.error().message);
  auto items = ContainerSteps::readAllItem(probe);
  if (!items) die(items.error().message);
  ContainerSteps::close(probe);
  const firmware::ItemAttr* target = nullptr;
  for (const auto& item : *items) {
    if (std::string(item.CtrlBoardModel.data(), item.CtrlBoardModelLen) == board &&
        std::string(item.MinerModel.data(), item.MinerModelLen) == minerModel) {
      target = &item;
    }
  }
  if (!target) die("no image labelled " + board + ", " + minerModel);
  const std::size_t imageSize = static_cast<std::size_t>(target->DataSize);

  std::vector<double> reader, floor;
  for (int round = 0; round <= repetitions; ++round) {
    auto start = Clock::now();
    firmware::Container container = firmware::NewContainer(0, path, "");
    auto image = container.Extract("", board, minerModel);
    double readerTime = seconds(start);
    if (!image) die("Extract: " + image.error().message);
    if (image->size() != imageSize) die("Extract returned the wrong size");
    image = {};

    start = Clock::now();
    Baseline base = baseline(path, target->DataOffset, imageSize);
    double floorTime = seconds(start);
    if (base.imageBytes != imageSize) die("baseline read the wrong size");

    if (round == 0) continue;  // warms the page cache and the allocator
    reader.push_back(readerTime);
    floor.push_back(floorTime);
    std::printf("  round %d: reader %.3f s, crc32+read %.3f s\n", round, readerTime, floorTime);
  }
  double r = median(reader), f = median(floor);
  std::printf("container: file %s (%lld bytes), image %zu bytes\n", path.c_str(),
              static_cast<long long>(std::filesystem::file_size(path)), imageSize);
  std::printf(
      "container: verify+extract median %.3f s / crc32(256 KiB chunks)+one read median "
      "%.3f s = %.3f (target <= 1.2, %d repetitions)\n",
      r, f, r / f, repetitions);
  return 0;
}
