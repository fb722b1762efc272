#pragma once
// The native end of the page's bound functions: the names with their calls,
// the script that makes each name a promise-returning function in the page,
// and the dispatch of one page call (decode, run on a thread of its own,
// settle its promise in the document that made it).
//
// Thread-safety: every member may be called from any thread; dispatch() is
// meant for the DevTools reader thread and never waits for the page.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "error.hpp"
#include "host/page_call.hpp"

namespace host {

class PageBindings {
 public:
  // Runs an expression in the page's script context `contextId` (null: the
  // page's main one) and waits for its answer.
  using EvaluateIn = std::function<Result<nlohmann::json>(const std::string& expression,
                                                          const nlohmann::json& contextId)>;
  // Runs a task on a thread that is not the reader's, when no thread of its
  // own can be had for a call.
  using Post = std::function<void(std::function<void()>)>;

  PageBindings(EvaluateIn evaluateIn, Post post);
  PageBindings(const PageBindings&) = delete;
  PageBindings& operator=(const PageBindings&) = delete;

  // The page side of bound function `name`, run in every new document and
  // once in the current one: Runtime.addBinding has put a raw function
  // under `name` that only sends a text; this replaces it with one that
  // returns a promise, sends {name, seq, args}, and keeps the promise's
  // settle functions until the host settles `seq` in the same document.
  static std::string script(const std::string& name);

  void add(const std::string& name, PageCall call);
  std::vector<std::string> names() const;

  // One Runtime.bindingCalled event's params. A payload of another shape,
  // or a name without a call, is dropped. The call's handler runs on a
  // thread of its own (on `post` when none can be had); a failed call is
  // written to the diagnostic log and rejects its promise.
  void dispatch(const nlohmann::json& params);

  // Blocks until no call is running.
  void waitIdle();

 private:
  void settle(const std::string& name, const nlohmann::json& seq, const nlohmann::json& contextId,
              const Status& outcome);

  const EvaluateIn evaluateIn_;
  const Post post_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::map<std::string, PageCall> calls_;  // guarded by mutex_
  int running_ = 0;                        // guarded by mutex_
};

}  // namespace host
