/*
 * Pins down both ways of finding a content type: the lookup by extension, and the detection from
 * leading bytes for names whose extension gives an empty result. Tables of small inputs cover the
 * rules and their edges, and a last test runs the detection over the embedded page files
 * themselves.
 */
#include "pages/content_type.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pages/embedded_files.hpp"

namespace pages {
namespace {

using namespace std::string_literals;

TEST(ContentTypeTest, ByExtension) {
  struct Case {
    std::string name;
    std::string type;
  };
  // The extension starts at the last dot, so "app.8a6c6969.js.map" is looked up as ".map", which
  // has no entry. "/a." yields just ".", which has none either.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/js/app.8a6c6969.js", "text/javascript; charset=utf-8"},
      {"/js/app.8a6c6969.js.map", ""},  // detected
      {"/css/app.8371c885.css", "text/css; charset=utf-8"},
      {"/logo.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/fonts/element-icons.f1a45d74.ttf", "font/ttf"},
      {"/fonts/element-icons.ff18efd1.woff", "font/woff"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/img/a.svg", "image/svg+xml"},
      {"/LOGO.PNG", "image/png"},  // extensions compare without case
      {"/a.Html", "text/html; charset=utf-8"},
      {"/README", ""},
      {"/a.unknown", ""},
      {"/js.d/README", ""},  // a dot in a folder is no extension
      {"/a.", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(contentTypeByExtension(c.name), c.type) << c.name;
}

TEST(ContentTypeTest, DetectedFromFirstBytes) {
  struct Case {
    std::string data;
    std::string type;
  };
  // Inputs with zero bytes carry the `s` suffix, since a plain literal would be cut at the first
  // zero. The MP4 literal is split after \x18 because the "f" of "ftyp" would otherwise be read as
  // another hex digit. Its size field 0x18 is 24, the exact length of the input. Empty data counts
  // as text because it holds no binary byte.
  const Case cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"{\"version\":3,\"sources\":[]}", "text/plain; charset=utf-8"},
      {"plain words\r\n\tand tabs", "text/plain; charset=utf-8"},
      {"  \n<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<html>", "text/html; charset=utf-8"},
      {"<p class=x>", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},  // "<P" needs a space or ">" after it
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"\xFE\xFF\x00t"s, "text/plain; charset=utf-16be"},
      {"\x00\x00\x01\x00\x02\x00"s, "image/x-icon"},
      {"\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
      {"GIF89a", "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00mp42isom"s,
       "video/mp4"},
      {"\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
      {"wOFF\x00\x01"s, "font/woff"},
      {"wOF2\x00\x01"s, "font/woff2"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04"s, "application/zip"},
      {"\x00\x61\x73\x6D\x01"s, "application/wasm"},
      {"text then \x01 a control byte", "application/octet-stream"},
      {"\x00\x00\x00\x00"s, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detectContentType(c.data), c.type) << testing::PrintToString(c.data);
  }
}

TEST(ContentTypeTest, OnlyTheFirstBytesCount) {
  std::string text(sniffLength, 'a');
  // The control byte sits at index 512, just outside the 512 bytes looked at.
  EXPECT_EQ(detectContentType(text + '\x01'), "text/plain; charset=utf-8");
  // One letter fewer moves the control byte to index 511, the last one that counts, and the data
  // is no longer text.
  EXPECT_EQ(detectContentType(text.substr(1) + '\x01'), "application/octet-stream");
}

// The page build's icon, fonts and source maps, whose extensions a type
// registry may not know, are detected as the types the browser needs.
TEST(ContentTypeTest, PageFilesDetectAsTheirKinds) {
  const std::pair<std::string_view, std::string_view> kinds[] = {
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".woff", "font/woff"},
      {".map", "text/plain; charset=utf-8"},
  };
  int checked = 0;
  for (const EmbeddedFile& f : embeddedFiles()) {
    for (const auto& [extension, type] : kinds) {
      // Files of other kinds are skipped; their type comes from the extension table and isn't
      // checked here.
      if (!f.path.ends_with(extension)) continue;
      EXPECT_EQ(detectContentType(f.contents), type) << f.path;
      ++checked;
    }
  }
  // Without a minimum the test would pass even if no embedded file matched. The count is a total
  // and doesn't prove that each kind occurred.
  EXPECT_GE(checked, 4);
}

}  // namespace
}  // namespace pages
