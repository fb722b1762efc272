#include "host/failure_notice.hpp"

#include "platform/utf8_path.hpp"

namespace host {
namespace {

struct Advice {
  const char* chinese;
  const char* english;
};

Advice adviceFor(FailedStage stage, const std::string& error) {
  if (stage == FailedStage::closing) {
    return {"norvyn 无法删除浏览器的临时文件夹。浏览器关闭后，您可以自行删除下面提到的文件夹。",
            "norvyn could not delete the browser's temporary folder. Once the browser has "
            "closed, you may delete the folder named below yourself."};
  }
  // WindowHost::start's failure when NORVYN_BROWSER is wrong and nothing
  // else was found.
  if (error.starts_with("NORVYN_BROWSER names a file that does not exist")) {
    return {"norvyn 无法启动：环境变量 NORVYN_BROWSER 指向的文件不存在。请把它改为浏览器程序的路径，"
            "或者删除它，以便使用已安装的 Microsoft Edge 或 Google Chrome。",
            "norvyn could not start: the environment variable NORVYN_BROWSER names a file that "
            "does not exist. Set it to the browser's path, or remove it so that the installed "
            "Microsoft Edge or Google Chrome is used."};
  }
  // The finder's fixed text when no candidate exists.
  if (error == "exec: no command") {
    return {"norvyn 无法启动：没有找到 Chromium 类浏览器。请安装 Microsoft Edge 或 Google "
            "Chrome，或者把环境变量 NORVYN_BROWSER 设为浏览器程序的路径。",
            "norvyn could not start: no Chromium-family browser was found. Install Microsoft "
            "Edge or Google Chrome, or set NORVYN_BROWSER to the browser's path."};
  }
  if (error.starts_with("no DevTools endpoint")) {
    return {"norvyn 无法启动：浏览器没有及时打开 norvyn 的窗口。请再次启动 norvyn；如果每次都这样，"
            "请把 NORVYN_BROWSER 设为另一个 Chromium 类浏览器（Microsoft Edge 或 Google Chrome）。",
            "norvyn could not start: the browser did not open norvyn's window in time. Start "
            "norvyn again; if this happens each time, set NORVYN_BROWSER to another "
            "Chromium-family browser (Microsoft Edge or Google Chrome)."};
  }
  return {"norvyn 无法启动。请再次启动 norvyn；如果仍然失败，请把下面的日志文件交给维护 norvyn 的人。",
          "norvyn could not start. Start norvyn again; if it fails again, give the log file "
          "named below to whoever looks after norvyn."};
}

}  // namespace

std::string failureNotice(FailedStage stage, const std::string& error,
                          const std::optional<std::filesystem::path>& log) {
  const Advice advice = adviceFor(stage, error);
  std::string text = std::string(advice.chinese) + "\n\n" + advice.english + "\n\n" + error + "\n\n";
  if (log) {
    text += "日志 / Log: " + platform::utf8FromPath(*log);
  } else {
    text += "这次运行没有日志文件。/ This run has no log file.";
  }
  return text;
}

}  // namespace host
