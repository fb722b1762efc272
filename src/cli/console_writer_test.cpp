#include "cli/console_writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

namespace cli {
namespace {

using namespace std::chrono_literals;

// What reached the terminal, and on which thread.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<std::thread::id> threads;
  void operator()(std::FILE*, const std::string& text) {
    std::lock_guard lock(mutex);
    texts.push_back(text);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return texts;
  }
};

// A terminal that holds every write (a QuickEdit selection in conhost, a
// reader that stopped reading): the workers hand their lines over and go
// on, under their locks or not; once it lets go, every line comes out, in
// the order handed over.
TEST(ConsoleWriterTest, AStalledTerminalHoldsUpNoCaller) {
  Recorder recorder;
  std::promise<void> selectionEnds;
  std::shared_future<void> released = selectionEnds.get_future().share();
  ConsoleWriter writer([&](std::FILE* stream, const std::string& text) {
    released.wait();
    recorder(stream, text);
  });
  writer.start();

  std::mutex workLock;  // as the scan's or the rollout's lock
  std::vector<std::string> handedOver;
  auto workers = std::async(std::launch::async, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 250; ++i) {
          std::lock_guard lock(workLock);
          handedOver.push_back(std::to_string(t) + "/" + std::to_string(i) + "\n");
          writer.post(stdout, handedOver.back());
        }
      });
    }
    for (auto& thread : threads) thread.join();
  });
  const bool workersDone = workers.wait_for(20s) == std::future_status::ready;
  EXPECT_TRUE(workersDone) << "a caller waited for the stalled terminal";
  EXPECT_TRUE(recorder.seen().empty());

  selectionEnds.set_value();
  workers.wait();
  writer.flush();
  EXPECT_EQ(recorder.seen(), handedOver);
}

// Before start() (a program that may not start threads yet) the caller
// writes itself; after finish() too, once everything handed over is out.
TEST(ConsoleWriterTest, WritesOnTheCallersThreadOutsideItsRun) {
  Recorder recorder;
  ConsoleWriter writer([&](std::FILE* stream, const std::string& text) { recorder(stream, text); });
  const auto self = std::this_thread::get_id();
  writer.post(stderr, "usage\n");
  ASSERT_EQ(recorder.seen(), std::vector<std::string>{"usage\n"});
  EXPECT_EQ(recorder.threads[0], self);

  writer.start();
  for (int i = 0; i < 100; ++i) writer.post(stderr, std::to_string(i));
  writer.finish();  // the rest is written first
  ASSERT_EQ(recorder.seen().size(), 101u);
  EXPECT_EQ(recorder.seen()[100], "99");
  EXPECT_NE(recorder.threads[100], self);

  writer.post(stderr, "after\n");
  ASSERT_EQ(recorder.seen().size(), 102u);
  EXPECT_EQ(recorder.threads.back(), self);
}

// flush() returns only once the text handed over before it is out, the one
// being written included: what std::_Exit would otherwise lose.
TEST(ConsoleWriterTest, FlushWaitsForTheTextBeingWritten) {
  Recorder recorder;
  std::atomic<bool> slow{true};
  ConsoleWriter writer([&](std::FILE* stream, const std::string& text) {
    if (slow.exchange(false)) std::this_thread::sleep_for(200ms);
    recorder(stream, text);
  });
  writer.start();
  writer.post(stdout, "cut line\n");
  writer.post(stderr, "ended at once\n");
  writer.flush();
  EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"cut line\n", "ended at once\n"}));
}

}  // namespace
}  // namespace cli
