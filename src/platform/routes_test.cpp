#include "platform/routes.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Loopback resolves no hardware addresses: checking all of 127.0.0.0/8 costs
// the neighbour table nothing. (Routes to a real link and through a gateway:
// tests/integration/segment_test.cpp, on a segment of the test's own.)
TEST(Routes, LoopbackIsNoLink) {
  const std::vector<std::uint32_t> addresses{0x7f000001, 0x7f4d0005, 0x7fffff01};
  const auto kinds = routeKinds(addresses);
  ASSERT_EQ(kinds.size(), addresses.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_NE(kinds[i], RouteKind::link) << std::hex << addresses[i];
    EXPECT_NE(kinds[i], RouteKind::none) << std::hex << addresses[i];
  }
  EXPECT_TRUE(routeKinds({}).empty());
}

}  // namespace
}  // namespace platform
