#include "platform/neighbour_table_win32.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform::win32 {
namespace {

// What two readings of Windows' neighbour table make of each address: a
// resolution that ended between them is news, once; an entry that already
// said the same before (left from an earlier resolution) is not, so that an
// attempt on it is not ended by what an older one met.
TEST(NeighbourReadings, TellWhichResolutionsEndedBetweenThem) {
  constexpr std::uint32_t kResolving = 1, kFailed = 2, kFailedBefore = 3, kResolved = 4,
                          kNew = 5, kGone = 6, kFailedThenResolved = 7;
  const NeighbourReading before{
      {kResolving, std::nullopt},       {kFailed, std::nullopt},
      {kFailedBefore, Resolution::failed}, {kResolved, std::nullopt},
      {kGone, Resolution::failed},      {kFailedThenResolved, Resolution::failed},
  };
  const NeighbourReading after{
      {kResolving, std::nullopt},          {kFailed, Resolution::failed},
      {kFailedBefore, Resolution::failed}, {kResolved, Resolution::resolved},
      {kNew, Resolution::failed},          {kFailedThenResolved, Resolution::resolved},
  };
  auto ended = endedBetween(before, after);
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::pair<std::uint32_t, Resolution>>{
                       {kFailed, Resolution::failed},
                       {kResolved, Resolution::resolved},
                       {kNew, Resolution::failed},
                       {kFailedThenResolved, Resolution::resolved},
                   }));
  EXPECT_TRUE(endedBetween(after, after).empty());
}

}  // namespace
}  // namespace platform::win32
