/*
 * Builds default miner configurations, reads uploaded forms and keeps a log of requests, while the
 * networking is left to the server code. For a received request, serve passes the body to
 * parseForm, or the kept ends of a large one to parseFormEnds, attaches the resulting FormPart and
 * hands the record to Recorder::add. The recorder's mutex covers its list, its counters and the
 * files it writes. A FormPart holds only offsets, so it outlives the body bytes it describes, and
 * formContent needs those bytes to be kept.
 */
#include <zlib.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "fake_miner.hpp"
#include "internal.hpp"
#include "text/text.hpp"

namespace fake_miner {
namespace {

// The value of parameter `name` (name=value or name="value") in a header value.
std::optional<std::string> headerParam(std::string_view value, std::string_view name) {
  size_t at = 0;
  // Text before the first semicolon is the value's main token and is not searched. Names are
  // compared whole, so in `form-data; name="image"; filename="fw.qzv"` a search for filename
  // passes over name.
  while ((at = value.find(';', at)) != std::string_view::npos) {
    ++at;
    while (at < value.size() && value[at] == ' ') ++at;
    const size_t eq = value.find('=', at);
    if (eq == std::string_view::npos) return std::nullopt;
    if (!text::equalsIgnoreCase(value.substr(at, eq - at), name)) continue;
    std::string result;
    size_t i = eq + 1;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value; a backslash at the very end stands for itself.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        result.push_back(value[i]);
      }
    } else {
      while (i < value.size() && value[i] != ';' && value[i] != ' ') result.push_back(value[i++]);
    }
    return result;
  }
  return std::nullopt;
}

}  // namespace

MinerConfig defaultMiner(std::string address) {
  MinerConfig miner;
  miner.address = std::move(address);
  const std::string last = miner.address.substr(miner.address.rfind('.') + 1);
  const auto json = [](std::string body) {
    Reply reply;
    reply.body = std::move(body);
    return reply;
  };
  // The MAC address needs two digits for its last byte: "5" becomes "05" and "130" becomes "30".
  miner.replies["/cgi-bin/get_system_info.cgi"] = json(
      R"({"minertype":"Fake S1","nettype":"DHCP","netdevice":"eth0","macaddr":"02:00:00:00:00:)" +
      (last.size() < 2 ? "0" + last : last.substr(last.size() - 2)) + R"(","hostname":"miner)" +
      last + R"(","ipaddress":")" + miner.address +
      R"(","netmask":"255.0.0.0","gateway":"127.0.0.1","dnsservers":"127.0.0.1",)"
      R"("system_mode":"GNU/Linux","system_kernel_version":"Linux 4.9.113",)"
      R"("system_filesystem_version":"Fri Nov 17 17:37:49 CST 2023","firmware_type":"Release",)"
      R"("serinum":"FAKE)" +
      last + R"("})");
  miner.replies["/cgi-bin/get_miner_conf.cgi"] =
      json(R"({"pools":[{"url":"stratum+tcp://pool.invalid:3333","user":"farm.)" + last +
           R"(","pass":"x"},{"url":"stratum+tcp://backup.invalid:3333","user":"farm.)" + last +
           R"(b","pass":"x"}]})");
  miner.replies["/cgi-bin/pool_protect.cgi"] =
      json(R"({"status":"success","message":"","data":{"pools":[],"status":"on","id":"1",)"
           R"("timestamp":"1700000000","sn":"FAKE)" +
           last + R"(","type":"protect"}})");
  miner.replies["/cgi-bin/miner_type.cgi"] = json(R"({"miner_type":"Fake S1","subtype":"CB1"})");
  miner.replies["/cgi-bin/set_miner_conf.cgi"] =
      json(R"({"stats":"success","code":"M000","msg":"OK!"})");
  // serve looks for the exact text "stats":"success" in this body to decide that an upgrade was
  // accepted, so a space after the colon would keep a configured reboot from happening.
  miner.replies["/cgi-bin/upgrade.cgi"] =
      json(R"({"stats":"success","code":"U000","msg":"upgrade started"})");
  miner.replies["/cgi-bin/upgrade_clear.cgi"] =
      json(R"({"stats":"success","code":"U000","msg":"upgrade started"})");
  return miner;
}

std::optional<FormPart> parseForm(std::string_view contentType, std::string_view body) {
  if (!text::equalsIgnoreCase(contentType.substr(0, contentType.find(';')),
                              "multipart/form-data")) {
    return std::nullopt;
  }
  const auto boundary = headerParam(contentType, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  const std::string opening = "--" + *boundary + "\r\n";
  // The form must start at the first byte; a body with a preamble before its boundary counts as no
  // form.
  if (!body.starts_with(opening)) return std::nullopt;
  const size_t headersEnd = body.find("\r\n\r\n", opening.size());
  if (headersEnd == std::string_view::npos) return std::nullopt;

  FormPart part;
  // This slice ends before the blank line, so the last header has no CRLF of its own and the loop
  // leaves through the npos check.
  std::string_view headers = body.substr(opening.size(), headersEnd - opening.size());
  while (!headers.empty()) {
    const size_t end = headers.find("\r\n");
    const std::string_view line = headers.substr(0, end);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      const std::string_view name = line.substr(0, colon);
      if (text::equalsIgnoreCase(name, "Content-Disposition")) {
        part.name = headerParam(value, "name").value_or("");
        part.filename = headerParam(value, "filename").value_or("");
      } else if (text::equalsIgnoreCase(name, "Content-Type")) {
        part.contentType = value;
      }
    }
    if (end == std::string_view::npos) break;
    headers.remove_prefix(end + 2);
  }
  part.offset = headersEnd + 4;
  // The CRLF before the closing boundary belongs to the delimiter, not to the content. With
  // boundary b, the body "--b\r\nA: 1\r\n\r\nhi\r\n--b--" has headersEnd 9, offset 13 and close
  // 15, hence size 2.
  const size_t close = body.find("\r\n--" + *boundary, part.offset);
  if (close == std::string_view::npos) return std::nullopt;
  part.size = close - part.offset;
  return part;
}

std::optional<FormPart> parseFormEnds(std::string_view contentType, std::string_view head,
                                      std::string_view tail, std::size_t size) {
  // The ends joined read like a body whose middle is missing: the part's
  // offset lies in the head, its closing boundary in the tail.
  const std::string ends = std::string(head) + std::string(tail);
  auto part = parseForm(contentType, ends);
  // The missing middle counts towards the part only if the part reaches the end of the head. With
  // a head and tail of 65536 bytes each and a size of 200000, 68928 bytes are added. Overlapping
  // ends would make the unsigned subtraction wrap.
  if (part && part->offset + part->size >= head.size()) part->size += size - ends.size();
  return part;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::equalsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

std::string_view RecordedRequest::formContent() const {
  // The form stays set after Recorder::add drops the body, so this check turns that case into an
  // empty view. The view points into this record's body and is valid only as long as that string.
  if (!form || body.size() < form->offset + form->size) return {};
  return std::string_view(body).substr(form->offset, form->size);
}

std::string gzipped(std::string_view data) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own, matching the
  // Content-Encoding that deliver announces.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound covers the worst case, so a single deflate call with Z_FINISH can complete; the
  // string is then cut to total_out.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string withBuild(const std::string& systemInfo, const std::string& build) {
  // With exceptions off, text that is not JSON parses to a discarded value, which is no object, so
  // HTML or garbage replies come back untouched. A real object is written anew, with its keys
  // sorted and its spacing gone.
  nlohmann::json info = nlohmann::json::parse(systemInfo, nullptr, false);
  if (!info.is_object()) return systemInfo;
  info["system_filesystem_version"] = build;
  return info.dump();
}

std::string notFoundPage() {
  return "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n"
         "<center><h1>404 Not Found</h1></center>\r\n</body>\r\n</html>\r\n";
}

std::string unauthorizedPage() {
  return "<html>\r\n<head><title>401 Unauthorized</title></head>\r\n<body>\r\n"
         "<center><h1>401 Unauthorized</h1></center>\r\n</body>\r\n</html>\r\n";
}

Recorder::Recorder(Options options) : options_(std::move(options)) {
  // The streams in writeFiles do not create folders, so the folder and its parents must exist
  // first. An existing one is fine; a failure throws from the constructor.
  if (!options_.recordDir.empty()) std::filesystem::create_directories(options_.recordDir);
}

void Recorder::add(RecordedRequest request) {
  // Held across the file writes too, so that lines in a miner's log stay whole and in seq order.
  std::lock_guard lock(mutex_);
  const std::uint64_t seq = ++counters_[request.miner];
  // Must come before the body is cleared, because writeFiles saves it from the request.
  if (!options_.recordDir.empty()) writeFiles(request, seq);
  if (!options_.keepBodies) {
    request.body.clear();
    request.body.shrink_to_fit();
  }
  requests_.push_back(std::move(request));
}

void Recorder::writeFiles(const RecordedRequest& r, std::uint64_t seq) {
  using Json = nlohmann::json;
  Json line;
  line["seq"] = seq;
  line["method"] = r.method;
  line["target"] = r.target;
  // Each header becomes a two-element array, which keeps the order and repeated names that a JSON
  // object would lose.
  line["headers"] = Json::array();
  for (const auto& [name, value] : r.headers) line["headers"].push_back({name, value});
  line["authorized"] = r.authorized;
  line["connection"] = r.connection;
  line["bodySize"] = r.bodySize;
  // Wall-clock time, so that a test can compare it with its own clock.
  line["receivedAtMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // A request refused on its header alone never had its body read, so its bodySize is 0 and it
  // gets no body file.
  if (r.bodySize > 0) {
    const std::string file = r.miner + "-" + std::to_string(seq) + ".body";
    // The temporary stream closes at the end of this statement, so the body file is written out
    // before the log line naming it is appended.
    std::ofstream(options_.recordDir / file, std::ios::binary).write(r.body.data(), r.body.size());
    line["bodyFile"] = file;
  }
  if (r.form) {
    line["form"] = {{"name", r.form->name},
                    {"filename", r.form->filename},
                    {"contentType", r.form->contentType},
                    {"offset", r.form->offset},
                    {"size", r.form->size}};
  }
  // Indent -1 keeps the object on one line, and the replace handler swaps invalid UTF-8 from a
  // header or target for a replacement character where dump would otherwise throw. Appending keeps
  // lines from an earlier run in the same folder, although seq starts at 1 again.
  std::ofstream(options_.recordDir / (r.miner + ".jsonl"), std::ios::app)
      << line.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

std::vector<RecordedRequest> Recorder::all() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can read it while miners keep recording.
  return requests_;
}

std::vector<RecordedRequest> Recorder::of(const std::string& address) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.miner == address) out.push_back(r);
  }
  return out;
}

void Recorder::clear() {
  std::lock_guard lock(mutex_);
  // The counters stay, so seq runs on: after three requests and a clear, the next is 4 and cannot
  // overwrite an earlier body file.
  requests_.clear();
}

}  // namespace fake_miner
