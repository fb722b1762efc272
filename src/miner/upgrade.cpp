#include "miner/upgrade.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <memory>

#include "firmware/container.hpp"
#include "miner/http.hpp"
#include "miner/records.hpp"
#include "miner/settings.hpp"
#include "platform/crypto.hpp"
#include "platform/file.hpp"
#include "platform/utf8_path.hpp"
#include "text/text.hpp"

namespace miner {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

Error fileError(const char* operation, const std::string& path) {
  return Error{std::string(operation) + " " + path + ": " + platform::stdioErrorText()};
}

Result<std::string> newBoundary() {
  std::array<unsigned char, 30> bytes{};
  if (!platform::randomBytes(bytes)) {
    return fail("cannot make a form boundary: no random bytes");
  }
  return text::hexEncode(bytes);
}

std::string escapeQuotes(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Reads the rest of `f` onto the end of `out`. Reads into the capacity
// already reserved, so a file that is as long as announced is never moved.
Status appendFile(std::FILE* f, const std::string& path, std::string& out) {
  for (;;) {
    const size_t old = out.size();
    const size_t room = out.capacity() > old ? out.capacity() - old : size_t{1} << 20;
    out.resize(old + room);
    const size_t got = std::fread(out.data() + old, 1, room, f);
    out.resize(old + got);
    if (got < room) {
      if (std::ferror(f)) return std::unexpected(fileError("read", path));
      return {};
    }
  }
}

// The file starts with a header carrying the container's mark.
bool markedAsContainer(const std::string& path) {
  auto file = platform::File::openForReading(path);
  if (!file) return false;
  unsigned char head[firmware::Hdr::encodedSize];
  std::size_t got = 0;
  while (got < sizeof head) {
    auto n = file->read(reinterpret_cast<char*>(head) + got, sizeof head - got);
    if (!n || *n == 0) return false;
    got += *n;
  }
  return firmware::Hdr::decode(head).marked();
}

bool readAtStart(std::FILE* f, unsigned char* buffer, size_t size) {
  if (std::fseek(f, 0, SEEK_SET) != 0) return false;
  return std::fread(buffer, 1, size, f) == size;
}

}  // namespace

bool checkAuth(std::FILE* f) {
  static constexpr std::string_view mark = "{type:pool}";
  unsigned char head[11];
  if (!readAtStart(f, head, sizeof head)) return false;
  if (std::memcmp(head, mark.data(), mark.size()) != 0) return false;
  return std::fseek(f, 0, SEEK_SET) == 0;
}

bool checkQZVFirmware(std::FILE* f) {
  unsigned char head[2048];
  if (!readAtStart(f, head, sizeof head)) return false;
  bool accepted = false;
  if (head[0] == 0xAB) {
    accepted = true;
  } else if (head[0] == 0x26) {
    const auto value = static_cast<std::uint16_t>((head[11] << 8) | head[12]);
    accepted = head[1304] == std::popcount(value);
  }
  return accepted && std::fseek(f, 0, SEEK_SET) == 0;
}

std::string formHead(const std::string& boundary, const std::string& fileName) {
  return "--" + boundary + "\r\n" +
         "Content-Disposition: form-data; name=\"firmware\"; filename=\"" + escapeQuotes(fileName) +
         "\"\r\n" + "Content-Type: application/octet-stream\r\n" + "\r\n";
}

std::string formTail(const std::string& boundary) { return "\r\n--" + boundary + "--\r\n"; }

Result<mtype> queryModel(const std::string& ip, DigestSession* session) {
  auto reply = deviceRoundTrip("GET", ip, devicePort, "/cgi-bin/miner_type.cgi", std::nullopt,
                               modelQueryTimeout, session);
  if (!reply) return std::unexpected(reply.error());
  mtype model;
  if (auto decoded = decode(reply->body, model); !decoded) return std::unexpected(decoded.error());
  return model;
}

Result<std::string> containerImage(const std::string& firmwarePath, const mtype& model) {
  firmware::Container container = firmware::NewContainer(0, firmwarePath, "./");
  return container.Extract("", model.Subtype, model.MinerType);
}

Result<std::string> plainImage(const std::string& firmwarePath) {
  auto opened = platform::openStdioFile(firmwarePath, "rb");
  if (!opened) return fail("open " + firmwarePath + ": " + opened.error().message);
  FilePtr file(*opened);
  if (!checkAuth(file.get()) && !checkQZVFirmware(file.get())) return fail("firmware type err");
  if (std::fseek(file.get(), 0, SEEK_SET) != 0)
    return std::unexpected(fileError("seek", firmwarePath));
  std::error_code ignored;  // a size that cannot be had only costs a larger buffer
  const auto size = std::filesystem::file_size(platform::pathFromUtf8(firmwarePath), ignored);
  std::string image;
  image.reserve(ignored ? 0 : size + 1);  // one more, so the read meets the end in place
  if (auto read = appendFile(file.get(), firmwarePath, image); !read)
    return std::unexpected(read.error());
  return image;
}

Status sendImage(Configuration configuration, const std::string& ip,
                 const std::string& firmwarePath, std::string_view image, DigestSession* session) {
  auto boundary = newBoundary();
  if (!boundary) return std::unexpected(boundary.error());
  const std::string fileName = platform::lastName(firmwarePath);
  const std::string head = formHead(*boundary, fileName);
  const std::string tail = formTail(*boundary);

  Request request;
  request.method = "POST";
  request.url = deviceUrl(ip, configuration == Configuration::clear ? "/cgi-bin/upgrade_clear.cgi"
                                                                    : "/cgi-bin/upgrade.cgi");
  request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + *boundary);
  request.bodyPieces = {head, image, tail};
  auto reply = digestExchange(request, deviceUser(), devicePassword(), upgradeTimeout, session);
  if (!reply) return std::unexpected(reply.error());

  CgiRespond answer;
  if (auto decoded = decode(*reply, answer); !decoded) return decoded;
  // In any letter case: the window offers FW.QZV as firmware, and an
  // error answer to firmware must never count as an upgrade.
  if (text::containsIgnoreCase(fileName, ".qzv") &&
      (answer.Stats != "success" || answer.Code != "U000")) {
    return fail("respond format error");
  }
  return {};
}

Status upgrade(Configuration configuration, const std::string& ip,
               const std::string& firmwarePath) {
  DigestSession session;
  auto model = queryModel(ip, &session);
  if (!model) return std::unexpected(model.error());
  // Any error of the container reader only means "not a usable container".
  auto image = containerImage(firmwarePath, *model);
  // A file marked as a container whose checksum fails is a damaged
  // container, not a plain image: sent whole, it would pass the type test
  // of its first byte.
  if (!image && image.error().isCorruption() && markedAsContainer(firmwarePath))
    return std::unexpected(image.error());
  if (!image) image = plainImage(firmwarePath);
  if (!image) return std::unexpected(image.error());
  return sendImage(configuration, ip, firmwarePath, *image, &session);
}

Status Upgrade(const std::string& ip, const std::string& firmwarePath) {
  return upgrade(Configuration::keep, ip, firmwarePath);
}

Status UpgradeClear(const std::string& ip, const std::string& firmwarePath) {
  return upgrade(Configuration::clear, ip, firmwarePath);
}

}  // namespace miner
