#include "host/failure_notice.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/utf8_path.hpp"

namespace host {
namespace {

using testing::HasSubstr;

TEST(FailureNoticeTest, SaysWhatToDoForEachFailure) {
  struct Case {
    FailedStage stage;
    std::string error;
    std::string advice;  // a part of the English advice
  };
  const Case cases[] = {
      {FailedStage::starting, "exec: no command",
       "no Chromium-family browser was found. Install Microsoft Edge or Google Chrome, or set "
       "NORVYN_BROWSER to the browser's path."},
      {FailedStage::starting,
       "NORVYN_BROWSER names a file that does not exist: C:\\Apps\\chrome.exe",
       "the environment variable NORVYN_BROWSER names a file that does not exist. Set it to "
       "the browser's path, or remove it"},
      {FailedStage::starting, "no DevTools endpoint from the browser within 30 s",
       "the browser did not open norvyn's window in time"},
      {FailedStage::starting, "listen 127.0.0.1:0: Address family not supported",
       "Start norvyn again; if it fails again, give the log file"},
      {FailedStage::closing, "remove C:\\Temp\\norvyn-1: Access is denied",
       "you may delete the folder named below yourself"},
  };
  const std::filesystem::path log = platform::pathFromUtf8("C:/Users/张三/AppData/Local/norvyn/logs/norvyn-1.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string text = failureNotice(c.stage, c.error, log);
    EXPECT_THAT(text, HasSubstr(c.advice));
    // The error as written, then where the log is, last.
    EXPECT_THAT(text, HasSubstr("\n\n" + c.error + "\n\n"));
    EXPECT_THAT(text, testing::EndsWith("Log: " + platform::utf8FromPath(log)));
  }
}

TEST(FailureNoticeTest, SaysSoWhenTheRunHasNoLog) {
  const std::string text = failureNotice(FailedStage::starting, "exec: no command", std::nullopt);
  EXPECT_THAT(text, testing::EndsWith("This run has no log file."));
  EXPECT_THAT(text, testing::Not(HasSubstr("Log:")));
}

}  // namespace
}  // namespace host
