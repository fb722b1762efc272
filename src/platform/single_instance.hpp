#pragma once
// One running copy of a program per user. The first start holds the claim
// on a name for as long as it runs; a later start finds the name held, asks
// the holder to bring its window to the front and ends. The claim goes with
// the process: a run that crashed, or that Task Manager or kill -9 ended,
// leaves nothing behind that blocks the next start.
//
//   Windows: a mutex named in the session's own namespace (Local\) after
//   the name and the user's SID, so that another user of the same terminal
//   server, or a program started as another user, holds a claim of its
//   own; the request is a named auto-reset event beside it.
//   POSIX: an flock on <folder>/<name>.lock; the request is a byte written
//   to the FIFO <folder>/<name>.front.
//
// A request made while the holder is still starting, before it listens, is
// kept and handed on once it listens: a double-click while the browser
// cold-starts still brings the window up when it is there.
//
// Thread-safety: one InstanceClaim belongs to one thread, except that the
// handler runs on a thread of its own. On Windows the mutex belongs to the
// thread that claimed it; that thread should end the claim (main, at exit)
// or the claim lasts until the process ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "error.hpp"

namespace platform {

class InstanceClaim {
 public:
  // Claims `name` (letters, digits and dashes) for this process, or finds
  // another process holding it. `folder` holds the POSIX lock and FIFO and
  // is made if missing; Windows does not use it. Fails only when the
  // system gives no answer either way (a folder that cannot be made, a
  // name another user holds with its own access rights).
  static Result<InstanceClaim> claim(const std::string& name, const std::filesystem::path& folder);

  InstanceClaim(InstanceClaim&&) noexcept;
  InstanceClaim& operator=(InstanceClaim&&) noexcept;
  InstanceClaim(const InstanceClaim&) = delete;
  InstanceClaim& operator=(const InstanceClaim&) = delete;
  // Stops listening and gives the claim up.
  ~InstanceClaim();

  // True when this process holds the claim; false when another does.
  bool held() const;

  // Only when another process holds the claim: asks it to bring its window
  // to the front. On Windows this process, which the user just started and
  // which therefore may take the foreground, first lets any process take
  // it, so that the holder's browser may raise its window.
  Status askToFront();

  // Only when held(): from now on `handler` runs on a thread of its own for
  // the requests, those made since claim() included; requests that come
  // close together may come as one call.
  void onFrontRequest(std::function<void()> handler);

  // Stops the thread that runs the handler, after a call under way has
  // returned. Idempotent; the destructor does it too.
  void stopListening();

  struct State;

 private:
  explicit InstanceClaim(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
