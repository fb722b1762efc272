/*
 * Answers a page request from the read-only root. `serveFile` passes it to `answer`, which parses
 * the target, cleans the path, redirects to the canonical form and opens the file; `serveContent`
 * then applies preconditions, content type and byte ranges. The result is a `FileResponse` whose
 * body is a queue of pieces, either literal text or a stretch of an opened file, so file bytes are
 * fetched only when the body is read. Pieces of one response may share one opened file and its
 * position, so they have to be read in order.
 */
#include "pages/file_server.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>

#include "pages/content_type.hpp"
#include "text/text.hpp"

namespace pages {

void ResponseBody::append(std::string text) {
  size_ += static_cast<std::int64_t>(text.size());
  Piece piece;
  // The length is taken before the text is moved away in the next step.
  piece.length = static_cast<std::int64_t>(text.size());
  piece.text = std::move(text);
  pieces_.push_back(std::move(piece));
}

// The stretch isn't checked against the file here: `start` and `length` must lie within it, or
// reading the body later fails with the end of data.
void ResponseBody::append(std::shared_ptr<OpenObject> content, std::int64_t start,
                          std::int64_t length) {
  size_ += length;
  pieces_.push_back(Piece{{}, std::move(content), start, length, 0});
}

// Gives bytes from at most one piece per call, so a short count is normal and the caller reads on.
// 0 means that the body is finished or the buffer is empty. Finished pieces are dropped first,
// which also skips pieces of length 0.
Result<std::size_t> ResponseBody::read(std::span<char> buffer) {
  while (!pieces_.empty() && pieces_.front().done == pieces_.front().length) pieces_.pop_front();
  if (pieces_.empty() || buffer.empty()) return 0;
  Piece& piece = pieces_.front();
  std::size_t want = std::min(buffer.size(), static_cast<std::size_t>(piece.length - piece.done));
  if (!piece.content) {
    std::memcpy(buffer.data(), piece.text.data() + piece.done, want);
    piece.done += static_cast<std::int64_t>(want);
    return want;
  }
  // Several pieces can share one opened file, so its position is wherever the previous piece
  // stopped. Each piece therefore seeks to its own start before its first read.
  if (piece.done == 0) {
    auto at = piece.content->seek(piece.start, seekStart);
    if (!at) return std::unexpected(at.error());
  }
  auto n = piece.content->read(buffer.first(want));
  if (!n) return std::unexpected(n.error());
  // Advances by what the file really gave, which may be less than `want`; the next call goes on
  // from there.
  piece.done += static_cast<std::int64_t>(*n);
  return *n;
}

namespace {

constexpr std::string_view notFoundText = "404 page not found";
constexpr std::string_view textPlain = "text/plain; charset=utf-8";

// -1 marks a character that is no hex digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must exist: "%41" passes with i = 0 and size 3, while "%4" is refused. A "+" is
    // left as it is.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Escapes what may not stand in a URL path segment, for Location headers.
std::string escapePathSegment(std::string_view s) {
  static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@";
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // A negative `char` would be undefined for `std::isalnum` and would give a wrong index into
    // `digits`. A space, 0x20, becomes "%20".
    unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || allowed.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0x0F];
    }
  }
  return out;
}

struct Target {
  std::string path;      // decoded
  std::string rawQuery;  // as sent, without "?"
};

// Origin form "/p?q" or absolute form "http://host/p?q".
std::optional<Target> parseTarget(std::string_view target) {
  if (!target.starts_with('/')) {
    std::size_t scheme = target.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
    target.remove_prefix(scheme + 3);
    std::size_t slash = target.find_first_of("/?");
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
  }
  Target t;
  // The query is split off before decoding, so an escaped "%3F" stays part of the path.
  std::size_t question = target.find('?');
  if (question != std::string_view::npos) {
    t.rawQuery = std::string(target.substr(question + 1));
    target = target.substr(0, question);
  }
  auto path = percentDecode(target);
  if (!path) return std::nullopt;
  t.path = std::move(*path);
  return t;
}

// Lexical cleaning of a rooted path: one "/" between elements, no "." and
// no "..", which never climbs above the root; no trailing "/" except "/".
std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> elements;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(i, end - i);
    if (element == "..") {
      // ".." at the root has nothing to remove and is ignored: "/a/../../b" becomes "/b".
      if (!elements.empty()) elements.pop_back();
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    i = end + 1;
  }
  std::string out;
  for (std::string_view element : elements) {
    out += '/';
    out += element;
  }
  return out.empty() ? "/" : out;
}

// The last element of `path`, trailing slashes ignored.
std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // Without this case the part after the last slash would be empty.
  if (path == "/") return path;
  std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

FileResponse redirect(std::string location, const std::string& rawQuery) {
  // The query goes back exactly as it was sent, so it needs no new escaping.
  if (!rawQuery.empty()) location += "?" + rawQuery;
  FileResponse r;
  r.status = 301;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

struct ByteRange {
  std::int64_t start;
  std::int64_t length;

  std::string contentRange(std::int64_t size) const {
    // The header names the last byte inclusively: start 0 and length 5 of 10 bytes give "bytes
    // 0-4/10". The length must be at least 1.
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
           std::to_string(size);
  }
};

std::optional<std::int64_t> parseCount(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;  // 18 digits cannot overflow
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// `invalid` is a malformed header; `noOverlap` is a well-formed one that selects no byte of this
// file. `none` may still leave the list empty, as for "bytes=", and the whole file is then sent.
enum class RangeError { none, invalid, noOverlap };

// A "bytes=" Range header against a file of `size` bytes. Ranges that start
// at or past the end are dropped; if nothing is left, there is no overlap.
RangeError parseRanges(std::string_view header, std::int64_t size, std::vector<ByteRange>& ranges) {
  constexpr std::string_view unit = "bytes=";
  if (!header.starts_with(unit)) return RangeError::invalid;
  header.remove_prefix(unit.size());
  bool dropped = false;
  while (true) {
    std::size_t comma = header.find(',');
    std::string rangeText(text::trimBlanks(header.substr(0, comma)));
    // Empty list items are skipped, so "0-1,,4-5" gives two ranges.
    if (!rangeText.empty()) {
      std::size_t dash = rangeText.find('-');
      if (dash == std::string::npos) return RangeError::invalid;
      std::string first(text::trimBlanks(std::string_view(rangeText).substr(0, dash)));
      std::string last(text::trimBlanks(std::string_view(rangeText).substr(dash + 1)));
      if (first.empty()) {
        // The last N bytes; a zero count selects nothing.
        auto n = parseCount(last);
        if (!n) return RangeError::invalid;
        if (*n == 0) {
          dropped = true;
        } else {
          // With 100 bytes, "-30" starts at 70. "-500" is capped to the size and starts at 0. In
          // an empty file the start equals the size and the range is dropped.
          std::int64_t start = size - std::min(*n, size);
          if (start < size) {
            ranges.push_back({start, size - start});
          } else {
            dropped = true;
          }
        }
      } else {
        auto start = parseCount(first);
        if (!start) return RangeError::invalid;
        if (*start >= size) {
          dropped = true;
        } else if (last.empty()) {
          ranges.push_back({*start, size - *start});
        } else {
          auto end = parseCount(last);
          if (!end || *end < *start) return RangeError::invalid;
          // An end past the file is cut to the last byte: "90-200" of 100 bytes stops at 99 and
          // has length 10.
          std::int64_t stop = std::min(*end, size - 1);
          ranges.push_back({*start, stop - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  // A dropped range is overlooked as long as another one selects bytes.
  if (dropped && ranges.empty()) return RangeError::noOverlap;
  return RangeError::none;
}

std::string multipartBoundary() {
  std::random_device random;
  static constexpr char digits[] = "0123456789abcdef";
  std::string boundary;
  // Each digit takes four random bits. The boundary must not occur in the file's bytes, which its
  // 32 random digits make very unlikely.
  for (int i = 0; i < 32; ++i) boundary += digits[random() & 0x0F];
  return boundary;
}

// A list of entity tags (or "*") matches the "*" only: nothing here carries
// an entity tag.
bool matchesAny(std::string_view list) {
  std::size_t i = 0;
  // `<=` also admits the empty element after a trailing comma; `substr` at the very end is still
  // valid.
  while (i <= list.size()) {
    std::size_t comma = list.find(',', i);
    if (comma == std::string_view::npos) comma = list.size();
    if (text::trimBlanks(list.substr(i, comma - i)) == "*") return true;
    i = comma + 1;
  }
  return false;
}

FileResponse serveContent(const FileRequest& request, std::shared_ptr<OpenObject> content) {
  const OpenObject& info = content->stat();
  const bool getOrHead = request.method == "GET" || request.method == "HEAD";

  // Preconditions: no entity tags and no modification time exist, so only
  // "*" can match.
  if (!request.ifMatch.empty() && !matchesAny(request.ifMatch)) {
    FileResponse r;
    r.status = 412;
    return r;
  }
  if (!request.ifNoneMatch.empty() && matchesAny(request.ifNoneMatch)) {
    FileResponse r;
    // The file exists, so "*" matches: a GET or HEAD learns that its copy is still good, and other
    // methods fail the precondition.
    r.status = getOrHead ? 304 : 412;
    return r;
  }
  std::string_view rangeHeader = request.range;
  // If-Range needs a tag or date to compare with. As there is neither, the range is dropped and
  // the whole file sent.
  if (!rangeHeader.empty() && !request.ifRange.empty() && getOrHead) rangeHeader = {};

  const std::int64_t size = info.size();
  std::string contentType(contentTypeByExtension(info.name()));
  if (contentType.empty()) {
    std::string head(sniffLength, '\0');
    std::size_t got = 0;
    // A read may give less than asked, so this repeats until 512 bytes are there or the file ends.
    while (got < head.size()) {
      auto n = content->read(std::span<char>(head).subspan(got));
      if (!n || *n == 0) break;
      got += *n;
    }
    // Leftover zero bytes would count as binary and turn a short text file into
    // "application/octet-stream".
    head.resize(got);
    contentType = detectContentType(head);
    if (!content->seek(0, seekStart)) return errorResponse(500, "seeker can't seek");
  }

  std::vector<ByteRange> ranges;
  if (!rangeHeader.empty()) {
    switch (parseRanges(rangeHeader, size, ranges)) {
      case RangeError::none:
        break;
      case RangeError::noOverlap:
        // An empty file has no bytes to select: answer it whole.
        if (size == 0) break;
        {
          FileResponse r = errorResponse(416, "invalid range: failed to overlap");
          r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
          return r;
        }
      case RangeError::invalid:
        return errorResponse(416, "invalid range");
    }
  }
  // For 10 bytes, "0-9,0-9" adds up to 20 and is answered with the whole file; "0-4,5-9" adds up
  // to exactly 10 and stays in parts.
  std::int64_t total = 0;
  for (const ByteRange& r : ranges) total += r.length;
  if (total > size) ranges.clear();  // more bytes than the file: not worth honouring

  FileResponse r;
  if (ranges.size() == 1) {
    r.status = 206;
    r.headers.emplace_back("Content-Type", contentType);
    r.headers.emplace_back("Content-Range", ranges[0].contentRange(size));
    r.body.append(content, ranges[0].start, ranges[0].length);
    r.contentLength = ranges[0].length;
  } else if (ranges.size() > 1) {
    r.status = 206;
    std::string boundary = multipartBoundary();
    r.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=" + boundary);
    ResponseBody& body = r.body;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      // The line break before a boundary belongs to the boundary, not to the preceding bytes, so
      // the first one goes without it.
      body.append((i == 0 ? "--" : "\r\n--") + boundary + "\r\nContent-Range: " +
                  ranges[i].contentRange(size) + "\r\nContent-Type: " + contentType + "\r\n\r\n");
      body.append(content, ranges[i].start, ranges[i].length);
    }
    body.append("\r\n--" + boundary + "--\r\n");
    // Includes the boundaries and part headers, so it has to be taken after the closing boundary
    // is appended.
    r.contentLength = body.size();
  } else {
    r.headers.emplace_back("Content-Type", contentType);
    r.body.append(content, 0, size);
    r.contentLength = size;
  }
  r.headers.emplace_back("Accept-Ranges", "bytes");
  return r;
}

FileResponse answer(fs& root, const FileRequest& request) {
  auto target = parseTarget(request.target);
  if (!target) {
    FileResponse r = errorResponse(400, "400 Bad Request");
    r.closeConnection = true;
    return r;
  }
  std::string path = target->path.starts_with('/') ? target->path : "/" + target->path;
  // Sends "/index.html" to "/", so the page has one address. This tests the name alone, before any
  // lookup. The index opened further down doesn't pass through here, so no redirect loop arises.
  if (path.ends_with("/index.html")) return redirect("./", target->rawQuery);

  std::string name = cleanPath(path);
  auto opened = root.open(name);
  if (!opened) {
    if (opened.error().message == fileDoesNotExist) return notFoundResponse();
    return errorResponse(500, "500 Internal Server Error");
  }
  std::shared_ptr<OpenObject> content = *opened;

  // Canonical forms: a directory's path ends in "/", a file's never does.
  if (content->stat().isDir() && !path.ends_with('/')) {
    // The location is relative to the requested path: "/." has the base name "." and is sent to
    // "./".
    return redirect(escapePathSegment(baseName(path)) + "/", target->rawQuery);
  }
  if (!content->stat().isDir() && path.ends_with('/')) {
    // For "/logo.png/" the location "../logo.png" leads back to "/logo.png".
    return redirect("../" + escapePathSegment(baseName(path)), target->rawQuery);
  }

  if (content->stat().isDir()) {
    // The root's own "/" is left out, as "//index.html" would miss the exact lookup.
    std::string index = (name == "/" ? std::string() : name) + "/index.html";
    auto page = root.open(index);
    // No listing of directories is offered: the page always has its index.
    if (!page) return notFoundResponse();
    content = *page;
  }
  return serveContent(request, std::move(content));
}

}  // namespace

FileResponse errorResponse(unsigned status, std::string_view text) {
  FileResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", textPlain);
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.body.append(std::string(text) + "\n");
  r.contentLength = r.body.size();
  return r;
}

// The page's missing files are answered with exactly this text, no line end.
FileResponse notFoundResponse() {
  FileResponse r = errorResponse(404, notFoundText);
  // The body is rebuilt because `errorResponse` added a line end. The length must follow, from 19
  // to 18 bytes, or the client would wait for a byte that never comes.
  r.body = ResponseBody{};
  r.body.append(std::string(notFoundText));
  r.contentLength = r.body.size();
  return r;
}

FileResponse serveFile(fs& root, const FileRequest& request) {
  FileResponse response = answer(root, request);
  // The body is dropped only after the full answer is built, so HEAD keeps the status, headers and
  // `contentLength` set for it.
  if (request.method == "HEAD") response.body = ResponseBody();
  return response;
}

}  // namespace pages
