#include "cli/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace cli {

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& task,
                     const std::function<bool()>& more) const {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    while (!more || more()) {
      const std::size_t i = next++;
      if (i >= count) break;
      task(i);
    }
  };
  const std::size_t threads = std::clamp<std::size_t>(workers_, 1, std::max<std::size_t>(count, 1));
  std::vector<std::jthread> running;
  running.reserve(threads);
  for (std::size_t w = 0; w < threads; ++w) running.emplace_back(work);
}

}  // namespace cli
