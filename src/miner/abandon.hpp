#pragma once
// A way for a thread to give up its exchanges with miners before their time
// limits run out: while an AbandonWhen is alive on a thread, every exchange
// that thread makes asks its predicate about once a second (and at each
// progress of the transfer) and stops with `abandonedMessage` once it says
// true. A scan uses it so that closing the window does not wait for silent
// miners; an upload never does, since a miner cut off mid-upload may be left
// half-flashed.
//
// The predicate runs on the exchanging thread and must be cheap and
// thread-safe (an atomic load). Scopes nest; the innermost one counts.

#include <functional>

namespace miner {

inline constexpr char abandonedMessage[] = "exchange abandoned";

class AbandonWhen {
 public:
  explicit AbandonWhen(std::function<bool()> predicate);
  ~AbandonWhen();
  AbandonWhen(const AbandonWhen&) = delete;
  AbandonWhen& operator=(const AbandonWhen&) = delete;

 private:
  std::function<bool()> predicate_;
  AbandonWhen* outer_;
};

// The calling thread's innermost scope says its exchanges are to stop. False
// when no scope is alive on the thread.
bool exchangeAbandoned();

// A scope is alive on the calling thread.
bool abandonable();

}  // namespace miner
