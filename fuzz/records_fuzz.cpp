// Fuzzes the decoding of miner reply bodies into every record type.

#include <cstdint>
#include <string_view>

#include "miner/records.hpp"

namespace {

template <class Record>
void decodeAs(std::string_view body) {
  Record record;
  (void)miner::decode(body, record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  decodeAs<miner::SystemInfo>(body);
  decodeAs<miner::Pool>(body);
  decodeAs<miner::Conf>(body);
  decodeAs<miner::ProtectData>(body);
  decodeAs<miner::ProtectInfo>(body);
  decodeAs<miner::mtype>(body);
  decodeAs<miner::CgiRespond>(body);
  return 0;
}
