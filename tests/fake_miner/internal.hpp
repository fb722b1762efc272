#pragma once
// Pieces the server shares with the rest of the fake miner library.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_miner.hpp"

namespace fake_miner {

// gzip-coded form of `data`.
std::string gzipped(std::string_view data);

// `systemInfo` (a JSON object's text) with its file-system build time
// replaced by `build`; other text unchanged.
std::string withBuild(const std::string& systemInfo, const std::string& build);

// parseForm for a body of `size` bytes of which only the first bytes `head`
// and the last bytes `tail` were kept (they do not overlap).
std::optional<FormPart> parseFormEnds(std::string_view contentType, std::string_view head,
                                      std::string_view tail, std::size_t size);

// The 404 page and the 401 page, as a miner's web server sends them.
std::string notFoundPage();
std::string unauthorizedPage();

// Keeps what the miners received, in memory and, when asked, in files:
// <dir>/<address>.jsonl gets one JSON object per request; a request body
// goes to <dir>/<address>-<seq>.body. Thread-safe.
class Recorder {
 public:
  explicit Recorder(Options options);
  void add(RecordedRequest request);
  std::vector<RecordedRequest> all() const;
  std::vector<RecordedRequest> of(const std::string& address) const;
  void clear();

 private:
  void writeFiles(const RecordedRequest& request, std::uint64_t seq);

  const Options options_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;          // guarded by mutex_
  std::map<std::string, std::uint64_t> counters_;  // guarded by mutex_
};

}  // namespace fake_miner
