// A handler that fails half-way must leave the page usable: the tips
// dialog's buttons back (scan, batch) or the busy overlay down (firmware
// list), and the failure passed on so that the page's call is rejected. A
// failing probe costs only its own address.

#include "app/handler_failure.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>

#include "app/batch_upgrade.hpp"
#include "app/firmware_list.hpp"
#include "app/refresh.hpp"
#include "fake_miner.hpp"
#include "recording_view.hpp"
#include "working_folder.hpp"

namespace app {
namespace {

class HandlerFailureTest : public testing_support::WorkingFolderTest {};

TEST_F(HandlerFailureTest, AFailedHandlerLeavesThePageUsable) {
  std::string image(4096, 'f');
  image[0] = '\xAB';
  std::ofstream("fw.qzv", std::ios::binary) << image;
  fake_miner::FakeMiners miners({fake_miner::defaultMiner("127.75.1.1")});

  struct Case {
    const char* name;
    const char* failingPush;  // a piece of the push that throws
    std::function<void(UpgradeView&)> run;
    std::string lastPush;  // what the page holds at the end
  };
  const Case cases[] = {
      {"scan, at its start", "wait_scan",
       [](UpgradeView& ui) { refresh(ui, {"127.75.1.1~127.75.1.1"}); }, "showButtons(true)"},
      {"scan, at its table", "showRows",
       [](UpgradeView& ui) { refresh(ui, {"127.75.1.1~127.75.1.1"}); }, "showButtons(true)"},
      {"firmware list", "offerFirmware", [](UpgradeView& ui) { refresh_firmware_list(ui); },
       "lowerOverlay()"},
      {"batch, after a miner", "showUpgradeCounts",
       [](UpgradeView& ui) {
         upgrade_firmware(ui, {"127.75.1.1"}, "fw.qzv", true, false,
                          BatchOptions{std::chrono::milliseconds(10)});
       },
       "showButtons(true)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::RecordingView page;
    page.throwOnce(c.failingPush);
    EXPECT_THROW(c.run(page), std::runtime_error);
    auto pushes = page.calls();
    ASSERT_FALSE(pushes.empty());
    EXPECT_EQ(pushes.back(), c.lastPush);
  }
}

TEST_F(HandlerFailureTest, AFailingProbeCostsOnlyItsOwnAddress) {
  fake_miner::FakeMiners miners(
      {fake_miner::defaultMiner("127.75.2.1"), fake_miner::defaultMiner("127.75.2.2")});
  testing_support::RecordingView page;
  // The first found miner's count push throws inside its probe's thread.
  page.throwOnce("showFoundCount");
  ::testing::internal::CaptureStderr();
  refresh(page, {"127.75.2.1~127.75.2.2"});
  std::string err = ::testing::internal::GetCapturedStderr();

  auto pushes = page.calls();
  ASSERT_GE(pushes.size(), 3u);
  EXPECT_EQ(pushes[pushes.size() - 2], "showButtons(true)");
  EXPECT_EQ(pushes.back(), "showScanTotal(2)");
  EXPECT_NE(err.find("failed: injected failure"), std::string::npos) << err;
}

}  // namespace
}  // namespace app
