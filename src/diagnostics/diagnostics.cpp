#include "diagnostics/diagnostics.hpp"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process_id.hpp"
#include "platform/terminal.hpp"
#include "platform/utf8_path.hpp"

namespace diagnostics {
namespace {

namespace fs = std::filesystem;

// Through the terminal's path, as norvyn-cli's own output goes: a Windows
// console gets the text through its wide API, so a Chinese name in a
// complaint is no mojibake there. Errors are left for the stream to keep;
// nothing here acts on them.
void writeText(std::FILE* stream, std::string_view text) { platform::writeText(stream, text); }

// The local time, laid out by `format`.
std::string localTime(std::time_t when, const char* format) {
  char text[32];
  // std::localtime shares one buffer across threads.
  static std::mutex localtimeBuffer;
  std::lock_guard lock(localtimeBuffer);
  std::strftime(text, sizeof text, format, std::localtime(&when));
  return text;
}

std::string dateStamp() { return localTime(std::time(nullptr), "%Y/%m/%d %H:%M:%S "); }

// The log of the run and whether its one complaint has been made.
class Log {
 public:
  // Opens `file` for appending; on failure makes the complaint.
  std::optional<fs::path> open(const fs::path& file) {
    std::lock_guard lock(mutex_);
    closeLocked();
    auto opened = platform::openStdioFile(platform::utf8FromPath(file), "ab");
    if (!opened) {
      complainLocked("cannot open " + platform::utf8FromPath(file) + ": " + opened.error().message);
      return std::nullopt;
    }
    file_ = *opened;
    path_ = file;
    return file;
  }

  void complain(const std::string& why) {
    std::lock_guard lock(mutex_);
    complainLocked(why);
  }

  // Each line of `text` with `stamp` in front; a text without a final line
  // end still ends its last line.
  void append(const std::string& stamp, std::string_view text) {
    std::lock_guard lock(mutex_);
    if (file_ == nullptr) return;
    std::string lines;
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines.append(stamp).append(line).push_back('\n');
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    if (std::fwrite(lines.data(), 1, lines.size(), file_) != lines.size() ||
        std::fflush(file_) != 0) {
      const std::string why = platform::stdioErrorText();
      const fs::path path = path_;
      closeLocked();
      complainLocked("cannot write " + platform::utf8FromPath(path) + ": " + why);
    }
  }

  std::optional<fs::path> path() {
    std::lock_guard lock(mutex_);
    if (file_ == nullptr) return std::nullopt;
    return path_;
  }

  void end() {
    std::lock_guard lock(mutex_);
    closeLocked();
    complained_ = false;
  }

 private:
  void closeLocked() {
    if (file_ != nullptr) (void)std::fclose(file_);
    file_ = nullptr;
    path_.clear();
  }

  void complainLocked(const std::string& why) {
    if (complained_) return;
    complained_ = true;
    writeText(stderr, "norvyn: this run has no log file: " + why + "\n");
  }

  std::mutex mutex_;
  std::FILE* file_ = nullptr;  // guarded by mutex_
  fs::path path_;              // guarded by mutex_
  bool complained_ = false;    // guarded by mutex_
};

Log& theLog() {
  // Never destroyed: threads may write until the process is gone.
  static Log* instance = new Log;
  return *instance;
}

void writeLine(std::FILE* stream, std::string_view text, bool dated) {
  const std::string stamp = dateStamp();
  std::string line;
  if (dated) line.append(stamp);
  line.append(text).push_back('\n');
  writeText(stream, line);
  theLog().append(stamp, text);
}

bool isRunLogName(const std::string& name) {
  return name.starts_with("norvyn-") && name.ends_with(".log");
}

// Removes the oldest run logs of `folder` (by name, which starts with the
// time) so that `kept` remain with `own`, which is never removed. Errors
// leave a file where it is: a log held open elsewhere is removed next time.
void removeOldRunLogs(const fs::path& folder, const fs::path& own, std::size_t kept) {
  std::error_code ec;
  std::vector<fs::path> logs;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::utf8FromPath(it->path().filename());
    if (isRunLogName(name) && it->path().filename() != own.filename() &&
        it->is_regular_file(ec)) {
      logs.push_back(it->path());
    }
  }
  if (logs.size() + 1 <= kept) return;
  std::sort(logs.begin(), logs.end());
  for (std::size_t i = 0; i + kept < logs.size() + 1; ++i) fs::remove(logs[i], ec);
}

}  // namespace

void errorLine(std::string_view text) { writeLine(stderr, text, false); }

void datedErrorLine(std::string_view text) { writeLine(stderr, text, true); }

void outputLine(std::string_view text) { writeLine(stdout, text, false); }

void write(std::FILE* stream, std::string_view text) {
  writeText(stream, text);
  theLog().append(dateStamp(), text);
}

void log(std::string_view text) { theLog().append(dateStamp(), text); }

std::optional<fs::path> startRunLog(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    theLog().complain("cannot make " + platform::utf8FromPath(folder) + ": " + ec.message());
    return std::nullopt;
  }
  const std::string name = "norvyn-" + localTime(std::time(nullptr), "%Y%m%d-%H%M%S") + "-" +
                           std::to_string(platform::processId()) + ".log";
  auto file = theLog().open(folder / platform::pathFromUtf8(name));
  if (file) removeOldRunLogs(folder, *file, kKeptRunLogs);
  return file;
}

std::optional<fs::path> startLog(const fs::path& file) { return theLog().open(file); }

std::optional<fs::path> logPath() { return theLog().path(); }

void noLog(std::string_view why) { theLog().complain(std::string(why)); }

void endLog() { theLog().end(); }

}  // namespace diagnostics
