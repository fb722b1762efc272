#pragma once
// What a batch upgrade would do, without doing it: for each miner, its
// model (the upload's own model query) and what it would be sent (the
// container's image for that model, the whole file, or nothing and why),
// with the size and SHA-256 of those bytes. Nothing is uploaded.
//
// A container that holds no image for a miner's model makes the upload send
// the whole container, as the window does, when it passes the type tests;
// the plan shows that, and counts it as a miner without its image, since a
// miner handed a container of other models' images is rarely what the
// operator meant.
//
// Thread-safe in the sense that calls share nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace miner {
class ImageCache;
}

namespace cli {

enum class Gets { image, wholeFile, nothing };

struct PlannedMiner {
  std::string ip;
  std::string model = {};  // MinerType; empty when the miner did not answer
  std::string board = {};  // Subtype
  Gets gets = Gets::nothing;
  bool fits = false;  // gets the bytes meant for it: its image, or a plain file
  std::uint64_t size = 0;
  std::string sha256 = {};  // lowercase hex; empty for nothing
  std::string reason = {};  // what is sent and why, or why nothing is
};

// Asks every miner of `ips` for its model, up to `parallel` at once, and
// works out what each would get from the file of `images`; in the order of
// `ips`.
std::vector<PlannedMiner> planUpgrade(const std::vector<std::string>& ips,
                                      miner::ImageCache& images, std::size_t parallel);

// "image", "whole-file" or "skipped".
std::string_view getsWord(Gets gets);

// An aligned table with a head line (IP, MODEL, BOARD, GETS, SIZE, SHA256,
// REASON), control characters replaced.
std::string planTable(const std::vector<PlannedMiner>& plan);

// A JSON array of {"ip","model","board","gets","fits","size","sha256","reason"}
// ("size" and "sha256" null when nothing would be sent), and a line end.
std::string planJson(const std::vector<PlannedMiner>& plan);

}  // namespace cli
