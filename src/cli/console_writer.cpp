#include "cli/console_writer.hpp"

namespace cli {

ConsoleWriter::~ConsoleWriter() { finish(); }

void ConsoleWriter::start() {
  std::lock_guard lock(mutex_);
  if (started_ || ending_) return;
  started_ = true;
  thread_ = std::thread([this] { run(); });
}

void ConsoleWriter::post(std::FILE* stream, std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (started_ && !ended_) {
      queue_.emplace_back(stream, std::move(text));
      changed_.notify_all();
      return;
    }
  }
  std::lock_guard write(sinkMutex_);
  sink_(stream, text);
}

void ConsoleWriter::flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

void ConsoleWriter::finish() {
  {
    std::lock_guard lock(mutex_);
    if (!started_ || ending_) return;
    ending_ = true;
    changed_.notify_all();
  }
  // The thread writes the rest before it ends.
  thread_.join();
}

void ConsoleWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || ending_; });
    if (queue_.empty()) {  // ending, and all written
      ended_ = true;
      return;
    }
    auto [stream, text] = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lock.unlock();
    {
      std::lock_guard write(sinkMutex_);
      sink_(stream, text);
    }
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

}  // namespace cli
