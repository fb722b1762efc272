#pragma once
// The loopback HTTP server that hands the embedded page to the browser
// window: a listening socket and a background thread that answers every
// request from `FS` as file_server.hpp describes.
//
// Listening and serving are separate steps so that start-up can report a
// socket that cannot be opened before anything runs, and so that requests
// arriving before serving starts simply wait in the socket's backlog.
//
// The background thread accepts connections and runs one task per
// connection; tasks interleave, so a slow reader holds up no one. Requests
// on a connection are answered in order and the connection is kept open
// while the client wants it. There are no time limits. A request that cannot
// be parsed is answered 400 (431 when its header is too large, 413 when its
// body is) and its connection closed.
//
// Thread-safety: localAddress may be called from any thread; listen,
// serveInBackground and stop belong to the owner. Requests are served in
// parallel with the owner's thread, reading only the immutable asset table.

#include <memory>
#include <string>

#include "error.hpp"

namespace pages {

class PageServer {
 public:
  // Opens a TCP listening socket on `address` ("HOST:PORT", e.g.
  // "127.0.0.1:0" for a port the system picks). Fails with
  // "listen tcp ADDRESS: STEP: REASON".
  static Result<std::unique_ptr<PageServer>> listen(const std::string& address);

  // Stops serving (see stop) and closes the socket.
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // The socket's local address, "127.0.0.1:PORT".
  std::string localAddress() const;

  // Starts the background thread that accepts and serves. Once only.
  void serveInBackground();

  // Ends the background thread and every connection; requests in flight are
  // cut off. After stop the server answers nothing.
  void stop();

 private:
  struct Impl;
  explicit PageServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pages
