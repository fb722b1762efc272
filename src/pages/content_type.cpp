#include "pages/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace pages {

namespace {

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

// The page build's own kinds of file first; the rest are what a web page
// commonly adds and what a browser must get with its proper type (an SVG
// image is not shown when served as text). Source maps (".map") have no
// registered type anywhere: they are detected, as text.
constexpr std::array<ExtensionType, 18> extensionTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".ttf", "font/ttf"},
    {".woff", "font/woff"},
    {".htm", "text/html; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".woff2", "font/woff2"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain; charset=utf-8"},
}};

bool isWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

std::size_t firstNonWhitespace(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && isWhitespace(static_cast<unsigned char>(data[i]))) ++i;
  return i;
}

// Bytes that never occur in text (control characters other than tab, line
// feed, form feed, carriage return and escape).
bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// An HTML tag name at the start (after white space), in any case, followed
// by a space or ">".
bool startsWithHtmlTag(std::string_view data, std::string_view tag) {
  data.remove_prefix(firstNonWhitespace(data));
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (std::toupper(c) != static_cast<unsigned char>(tag[i])) return false;
  }
  char end = data[tag.size()];
  return end == ' ' || end == '>';
}

// `pattern` matches where `mask` has set bits.
bool matchesMasked(std::string_view data, std::string_view pattern, std::string_view mask) {
  if (data.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pattern[i])) {
      return false;
    }
  }
  return true;
}

// An ISO base media file whose brands name MP4.
bool isMp4(std::string_view data) {
  if (data.size() < 12) return false;
  std::size_t boxSize = (static_cast<std::size_t>(static_cast<unsigned char>(data[0])) << 24) |
                        (static_cast<std::size_t>(static_cast<unsigned char>(data[1])) << 16) |
                        (static_cast<std::size_t>(static_cast<unsigned char>(data[2])) << 8) |
                        static_cast<std::size_t>(static_cast<unsigned char>(data[3]));
  if (boxSize % 4 != 0 || data.size() < boxSize || data.substr(4, 4) != "ftyp") return false;
  for (std::size_t at = 8; at + 3 <= boxSize; at += 4) {
    if (at == 12) continue;  // the minor version, not a brand
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

bool isEmbeddedOpenType(std::string_view data) {
  // 34 bytes of anything, then "LP".
  return data.size() >= 36 && data.substr(34, 2) == "LP";
}

// A leading pattern; where `mask` is given, only the bits it sets count.
// `special` replaces the pattern for the two kinds a prefix cannot tell.
struct Signature {
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
  bool (*special)(std::string_view) = nullptr;

  bool matches(std::string_view data) const {
    if (special) return special(data);
    if (mask.empty()) return data.starts_with(pattern);
    return matchesMasked(data, pattern, mask);
  }
};

using namespace std::string_view_literals;

constexpr std::string_view riffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;

// In the order the sniffing rules try them.
constexpr Signature signatures[] = {
    {"%PDF-"sv, {}, "application/pdf"},
    {"%!PS-Adobe-"sv, {}, "application/postscript"},
    {"\xFE\xFF"sv, {}, "text/plain; charset=utf-16be"},
    {"\xFF\xFE"sv, {}, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF"sv, {}, "text/plain; charset=utf-8"},
    {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    {"BM"sv, {}, "image/bmp"},
    {"GIF87a"sv, {}, "image/gif"},
    {"GIF89a"sv, {}, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"},
    {"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     riffMask, "audio/aiff"},
    {"ID3"sv, {}, "audio/mpeg"},
    {"OggS\x00"sv, {}, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     riffMask, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, riffMask, "audio/wave"},
    {{}, {}, "video/mp4", isMp4},
    {"\x1A\x45\xDF\xA3"sv, {}, "video/webm"},
    {{}, {}, "application/vnd.ms-fontobject", isEmbeddedOpenType},
    {"\x00\x01\x00\x00"sv, {}, "font/ttf"},
    {"OTTO"sv, {}, "font/otf"},
    {"ttcf"sv, {}, "font/collection"},
    {"wOFF"sv, {}, "font/woff"},
    {"wOF2"sv, {}, "font/woff2"},
    {"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
    {"PK\x03\x04"sv, {}, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
    {"\x00\x61\x73\x6D"sv, {}, "application/wasm"},
};

constexpr std::array<std::string_view, 17> htmlTags{"<!DOCTYPE HTML",
                                                    "<HTML",
                                                    "<HEAD",
                                                    "<SCRIPT",
                                                    "<IFRAME",
                                                    "<H1",
                                                    "<DIV",
                                                    "<FONT",
                                                    "<TABLE",
                                                    "<A",
                                                    "<STYLE",
                                                    "<TITLE",
                                                    "<B",
                                                    "<BODY",
                                                    "<BR",
                                                    "<P",
                                                    "<!--"};

}  // namespace

std::string_view contentTypeByExtension(std::string_view name) {
  std::size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(name.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const ExtensionType& e : extensionTypes) {
    if (e.extension == extension) return e.type;
  }
  return {};
}

std::string_view detectContentType(std::string_view data) {
  data = data.substr(0, sniffLength);
  for (std::string_view tag : htmlTags) {
    if (startsWithHtmlTag(data, tag)) return "text/html; charset=utf-8";
  }
  if (data.substr(firstNonWhitespace(data)).starts_with("<?xml")) return "text/xml; charset=utf-8";
  for (const Signature& s : signatures) {
    if (s.matches(data)) return s.type;
  }
  std::string_view rest = data.substr(firstNonWhitespace(data));
  if (std::none_of(rest.begin(), rest.end(),
                   [](char c) { return isBinaryByte(static_cast<unsigned char>(c)); })) {
    return "text/plain; charset=utf-8";
  }
  return "application/octet-stream";
}

}  // namespace pages
