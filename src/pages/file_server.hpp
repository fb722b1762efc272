#pragma once
// The HTTP meaning of serving the page's file system, apart from any socket:
// given a request's method, target and the few headers that matter, what
// status, headers and body to answer with. The page server (page_server.hpp)
// reads requests off connections and writes these answers back.
//
// It behaves as a standard static file server does:
// - the target's path is percent-decoded and cleaned ("//", "." and "..");
// - "/" (a directory) answers with its "index.html"; any path ending in
//   "/index.html" is sent to "./" with 301; a file's path followed by "/" is
//   sent to "../<file>" with 301 (both Locations are relative, and a query is
//   kept);
// - a missing name answers 404 "404 page not found" as plain text;
// - files answer 200 with Content-Type (by extension, else detected from the
//   first bytes), Content-Length and "Accept-Ranges: bytes"; there is no
//   modification time, so no Last-Modified;
// - one satisfiable byte range answers 206 with Content-Range; several
//   answer 206 as multipart/byteranges (ranges that together exceed the
//   file are ignored and the whole file is sent); a range that starts past
//   the end answers 416 with "Content-Range: bytes */SIZE"; any If-Range
//   voids the range, since no validator is ever sent;
// - HEAD answers as GET without the body.
//
// Thread-safety: serveFile is reentrant; a FileResponse belongs to one thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "pages/assets.hpp"

namespace pages {

struct FileRequest {
  std::string method;
  std::string target;  // as sent: origin form ("/a?b") or absolute form
  // Header values; empty when absent.
  std::string range;
  std::string ifRange;
  std::string ifMatch;
  std::string ifNoneMatch;
};

// The bytes that follow a response's header: literal texts and stretches of
// opened files, produced in order. File bytes are read from the open object
// only as they are sent.
class ResponseBody {
 public:
  void append(std::string text);
  void append(std::shared_ptr<OpenObject> content, std::int64_t start, std::int64_t length);

  std::int64_t size() const { return size_; }

  // Copies the next bytes into `buffer`; 0 once everything was produced.
  Result<std::size_t> read(std::span<char> buffer);

 private:
  struct Piece {
    std::string text;
    std::shared_ptr<OpenObject> content;  // null for a text piece
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::int64_t done = 0;
  };
  std::deque<Piece> pieces_;
  std::int64_t size_ = 0;
};

struct FileResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::int64_t contentLength = 0;  // also for HEAD, whose body stays empty
  ResponseBody body;
  bool closeConnection = false;  // the request could not be understood
};

// Answers `request` from the file system under `root`.
FileResponse serveFile(fs& root, const FileRequest& request);

// A plain-text error answer ("<code> <reason>" style body with its line
// end), as sent for requests that cannot even be parsed.
// 404 with exactly "404 page not found" as its body.
FileResponse notFoundResponse();

FileResponse errorResponse(unsigned status, std::string_view text);

}  // namespace pages
