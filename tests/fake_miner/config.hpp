#pragma once
// The description file of the standalone fake miner (see README.md).

#include <string>
#include <vector>

#include "fake_miner.hpp"

namespace fake_miner {

// Miners described by the JSON text `text`; a block entry gives one miner per
// address. Throws std::runtime_error with the reason when the text is wrong.
std::vector<MinerConfig> minersFromJson(const std::string& text);

}  // namespace fake_miner
