#include "platform/address.hpp"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/wide_text.hpp"

namespace platform {
namespace {

// Texts come from the wide API in UTF-8, the same from every thread at once
// (the scan checks 50 addresses at a time).
TEST(AddressWindowsTest, DottedAddressesPassAndOthersFailWithTheSystemText) {
  EXPECT_TRUE(checkIPv4("127.0.0.49"));
  EXPECT_TRUE(checkIPv4("localhost"));
  const std::string unknown = systemErrorText(WSAHOST_NOT_FOUND);
  ASSERT_FALSE(unknown.empty());
  std::vector<std::string> messages(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    threads.emplace_back([&messages, i] {
      const Status checked = checkIPv4("192.168.1." + std::to_string(300 + i));
      messages[i] = checked ? "" : checked.error().message;
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i], "lookup 192.168.1." + std::to_string(300 + i) + ": " + unknown);
  }
}

}  // namespace
}  // namespace platform
