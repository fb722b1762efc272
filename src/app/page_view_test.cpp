// The exact texts the page receives for each operation of the view: the
// page's fields, its translation calls and their spacing are what it has
// always been sent, and outside texts arrive only as inert literals.

#include "app/page_view.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "recording_page.hpp"

namespace app {
namespace {

const std::string V = "window.miner_app.$children[0].upgradeComponent";

scan::MinerRow row(std::string ip, std::vector<std::string> pools) {
  scan::MinerRow r{ip, "T1", "SN", "02:00", "202311171737", pools, pools, "Yes", "No"};
  return r;
}

TEST(PageViewTest, EachOperationIsItsExpression) {
  struct Case {
    std::function<void(UpgradeView&)> operation;
    std::string expression;
  };
  const Case cases[] = {
      {[](UpgradeView& v) { v.showButtons(false); }, V + ".dialogButtonVisible = false"},
      {[](UpgradeView& v) { v.showButtons(true); }, V + ".dialogButtonVisible = true"},
      {[](UpgradeView& v) { v.showText(Message::wait_scan); },
       V + ".dialog_text = " + V + ".$t('message.wait_scan')"},
      {[](UpgradeView& v) { v.showText(Message::add_ip); },
       V + ".dialog_text = " + V + ".$t('message.add_ip')"},
      {[](UpgradeView& v) { v.showText(Message::wait_upgrade); },
       V + ".dialog_text = " + V + ".$t('message.wait_upgrade')"},
      {[](UpgradeView& v) { v.showText(Message::firmware_type_err); },
       V + ".dialog_text = " + V + ".$t('message.firmware_type_err')"},
      {[](UpgradeView& v) { v.openDialog(); }, V + ".dialogVisible = true"},
      // Two blanks after the equals sign.
      {[](UpgradeView& v) { v.showFoundCount(7); },
       V + ".dialog_text =  " + V + ".$t('message.scan_miner_num')+\"7\""},
      {[](UpgradeView& v) { v.showScanTotal(4); },
       V + ".dialog_text = " + V + ".$t('message.scan_over')+\"(4)\""},
      {[](UpgradeView& v) { v.showUpgradeCounts(Message::wait_upgrade, 2, 1); },
       V + ".dialog_text = " + V + ".$t('message.wait_upgrade')+\", \"+" + V +
           ".$t('message.upgrade_success')+\"(2), \"+" + V + ".$t('message.upgrade_fail')+\"(1)\""},
      {[](UpgradeView& v) { v.showUpgradeCounts(Message::upgrade_completed, 0, 0); },
       V + ".dialog_text = " + V + ".$t('message.upgrade_completed')+\", \"+" + V +
           ".$t('message.upgrade_success')+\"(0), \"+" + V + ".$t('message.upgrade_fail')+\"(0)\""},
      {[](UpgradeView& v) {
         v.showUpgradeWaiting({"127.0.0.9", "127.0.0.10"});
       },
       V + R"(.upgrade_waiting(["127.0.0.9","127.0.0.10"]))"},
      {[](UpgradeView& v) { v.showUpgradeOutcome("127.0.0.9", UpgradeOutcome::uploading, ""); },
       V + R"(.upgrade_outcome("127.0.0.9","uploading",""))"},
      {[](UpgradeView& v) { v.showUpgradeOutcome("127.0.0.9", UpgradeOutcome::upgraded, ""); },
       V + R"(.upgrade_outcome("127.0.0.9","upgraded",""))"},
      // The reason is the device client's text, which may quote what a miner sent.
      {[](UpgradeView& v) {
         v.showUpgradeOutcome("127.0.0.9", UpgradeOutcome::failed, "bad \"</script>\"\n");
       },
       V + R"(.upgrade_outcome("127.0.0.9","failed","bad \"\u003c/script\u003e\"\n"))"},
      {[](UpgradeView& v) {
         v.showFailedMiners({{"127.0.0.9", "respond format error"}, {"127.0.0.10", "a'b"}},
                            "C:\\Users\\运维\\norvyn-1.log");
       },
       V +
           R"(.failed_miners = [{"ip":"127.0.0.9","reason":"respond format error"},)"
           R"({"ip":"127.0.0.10","reason":"a'b"}];)" +
           V + R"(.log_path = "C:\\Users\\运维\\norvyn-1.log")"},
      {[](UpgradeView& v) { v.showRows({}); }, V + ".tableData=null"},
      {[](UpgradeView& v) {
         v.showRows({row("127.0.0.9", {}), row("127.0.0.10", {"</script>"})});
       },
       V + R"(.tableData=[{"ip":"127.0.0.9","miner_type":"T1","sn":"SN","mac":"02:00",)"
           R"("version":"202311171737","pool":null,"user":null,"support_protect":"Yes",)"
           R"("protect_switch":"No"},{"ip":"127.0.0.10","miner_type":"T1","sn":"SN",)"
           R"("mac":"02:00","version":"202311171737","pool":["\u003c/script\u003e"],)"
           R"("user":["\u003c/script\u003e"],"support_protect":"Yes","protect_switch":"No"}])"},
      {[](UpgradeView& v) { v.lowerOverlay(); }, V + ".overlay = false"},
      {[](UpgradeView& v) {
         v.offerFirmware({"Z.auth", "q\"uo\\te.qzv", "固件 1.qzv"});
       },
       V +
           R"(.firmware_file_list = [{"firmware_name":"Z.auth"},)"
           R"({"firmware_name":"q\"uo\\te.qzv"},{"firmware_name":"固件 1.qzv"}];)" +
           V + ".firmware_file_select = true"},
      {[](UpgradeView& v) { v.showRanges({}); }, V + ".items = []"},
      {[](UpgradeView& v) {
         v.showRanges({"10.0.0.1~10.0.0.9", "192.168.001.010~192.168.001.20"});
       },
       V + R"(.items = ["10.0.0.1~10.0.0.9","192.168.001.010~192.168.001.20"])"},
      {[](UpgradeView& v) { v.askForFirmware(); },
       V + ".dialog_text = " + V + ".$t('message.put_firmware');" + V + ".dialogVisible = true"},
  };
  for (const Case& c : cases) {
    testing_support::RecordingPage page;
    PageView view(page);
    c.operation(view);
    ASSERT_EQ(page.expressions().size(), 1u) << c.expression;
    EXPECT_EQ(page.expressions()[0], c.expression);
  }
}

// Answers each evaluation with the next of its scripted answers, then with
// errors; records what it was asked.
class ScriptedPage : public host::Page {
 public:
  explicit ScriptedPage(std::vector<Result<nlohmann::json>> answers)
      : answers_(std::move(answers)) {}
  Result<nlohmann::json> evaluate(const std::string& expression) override {
    asked.push_back(expression);
    if (asked.size() > answers_.size()) return fail("no answer");
    return answers_[asked.size() - 1];
  }
  bool gone() const override { return gone_; }
  std::vector<std::string> asked;
  bool gone_ = false;

 private:
  std::vector<Result<nlohmann::json>> answers_;
};

TEST(PageViewTest, WaitingForTheViewAsksThePageAndOutlivesAReplacedDocument) {
  using namespace std::chrono_literals;
  const std::string expression =
      "new Promise((resolve) => { const until = Date.now() + 20000; const look = () => { let "
      "view = null; try { view = " +
      V +
      "; } catch (e) {} if (view) resolve(true); else if (Date.now() > until) resolve(false); "
      "else setTimeout(look, 20); }; look(); })";
  struct Case {
    std::vector<Result<nlohmann::json>> answers;
    bool gone;
    bool mounted;
    std::size_t asked;
  };
  const Case cases[] = {
      {{nlohmann::json(true)}, false, true, 1},
      // The evaluation ended with the document it ran in; the next finds the view.
      {{fail("Execution context was destroyed."), nlohmann::json(true)}, false, true, 2},
      // The page gave up waiting.
      {{nlohmann::json(false)}, false, false, 1},
      // The window is gone: no second try.
      {{fail("the window is gone")}, true, false, 1},
  };
  for (const Case& c : cases) {
    ScriptedPage page(c.answers);
    page.gone_ = c.gone;
    PageView view(page);
    EXPECT_EQ(view.waitForView(20s), c.mounted);
    ASSERT_EQ(page.asked.size(), c.asked);
    for (const std::string& asked : page.asked) EXPECT_EQ(asked, expression);
  }
}

TEST(PageViewTest, GoneIsThePages) {
  testing_support::RecordingPage page;
  PageView view(page);
  EXPECT_FALSE(view.gone());
  page.setGone();
  EXPECT_TRUE(view.gone());
}

}  // namespace
}  // namespace app
