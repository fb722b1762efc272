#pragma once
// The steps of Container::Extract one by one, for the tests that check a
// step alone and for the benchmark that finds an image's place without
// timing it. Nothing in the program calls them: it only extracts.

#include "firmware/container.hpp"

namespace firmware {

struct ContainerSteps {
  static Status open(Container& c, const std::string& target) { return c.open(target); }
  static Status readHdr(Container& c) { return c.readHdr(); }
  static Result<std::uint32_t> checkHdr(Container& c, bool gen) { return c.checkHdr(gen); }
  static Result<std::vector<ItemAttr>> readAllItem(Container& c) { return c.readAllItem(); }
  static Status write(Container& c, const char* buf, std::size_t num, const ByteSink& iow) {
    return c.write(buf, num, iow);
  }
  static void close(Container& c) { c.fd.reset(); }
};

}  // namespace firmware
