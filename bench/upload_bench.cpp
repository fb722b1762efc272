// upload_bench upload IP FIRMWARE
//   Uploads FIRMWARE to the miner at IP with miner::Upgrade, the call the
//   batch upgrade makes, and prints its wall time, its outcome and this
//   process's peak resident memory (VmHWM). Run it in a fresh process per
//   case so the peak belongs to that one upload.
// upload_bench form IMAGE OUT
//   Writes the multipart form the upload sends for IMAGE to OUT, so that a
//   raw client can send the same bytes as a baseline.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "miner/upgrade.hpp"
#include "proc_status.hpp"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "upload" && argc == 4) {
    long before = bench::statusKib("VmHWM");
    auto start = std::chrono::steady_clock::now();
    Status status = miner::Upgrade(argv[2], argv[3]);
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("elapsed_s=%.3f peak_kib=%ld start_kib=%ld ok=%d error=\"%s\"\n", elapsed,
                bench::statusKib("VmHWM"), before, status ? 1 : 0,
                status ? "" : status.error().message.c_str());
    return status ? 0 : 1;
  }
  if (mode == "form" && argc == 4) {
    std::ifstream image(argv[2], std::ios::binary);
    std::ofstream out(argv[3], std::ios::binary);
    std::string name = argv[2];
    name = name.substr(name.find_last_of('/') + 1);
    const std::string boundary(60, 'a');
    out << miner::formHead(boundary, name) << image.rdbuf() << miner::formTail(boundary);
    if (!image || !out) {
      std::cerr << "upload_bench: cannot write the form\n";
      return 1;
    }
    std::printf("boundary=%s\n", boundary.c_str());
    return 0;
  }
  std::cerr << "usage: upload_bench upload IP FIRMWARE | upload_bench form IMAGE OUT\n";
  return 2;
}
